// The layer stack of a descriptor handle: a push that has no room fails
// with an error instead of dropping the layer.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/zolio.h"

namespace {

// Fills the stack above layer 0 with inert plain layers; their number.
int fillStack(FD_t fd) {
    int pushed = 0;
    while (fdPush(fd, fdio, nullptr, -1) == 0)
        pushed++;
    return pushed;
}

} // namespace

TEST(LayerStack, PushOnAFullStackFails) {
    FD_t fd = fdNew("test");
    ASSERT_NE(fd, nullptr);
    errno = 0;
    EXPECT_EQ(fillStack(fd), FD_MAX_LAYERS - 1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(fdPush(fd, fdio, nullptr, -1), -1);
    for (int i = 0; i < FD_MAX_LAYERS - 1; i++)
        fdPop(fd);
    EXPECT_EQ(fdPush(fd, fdio, nullptr, -1), 0);
    fdFree(fd, "test");
}

TEST(LayerStack, PushOnAnEmptyStackFails) {
    FD_t fd = fdNew("test");
    ASSERT_NE(fd, nullptr);
    fdPop(fd);
    EXPECT_EQ(fdPush(fd, fdio, nullptr, -1), -1);
    fdFree(fd, "test");
}

TEST(LayerStack, StdioLayerOnAFullStackIsRefused) {
    FD_t fd = Fopen("/dev/null", "r.ufdio");
    ASSERT_NE(fd, nullptr);
    int pushed = fillStack(fd);
    ASSERT_EQ(pushed, FD_MAX_LAYERS - 1);
    // Handing the handle back would let the caller read through a layer
    // that is not there.
    EXPECT_EQ(Fdopen(fd, "r.fpio"), nullptr);
    EXPECT_EQ(fdGetFILE(fd), nullptr);
    for (int i = 0; i < pushed; i++)
        fdPop(fd);
    EXPECT_EQ(Fclose(fd), 0);
}
