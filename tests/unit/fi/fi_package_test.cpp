// The package reader refuses a package whose file list does not line up,
// before any element or query walks it.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "core/zolio.h"
#include "fi_helpers.h"
#include "lib/package.h"

using namespace fitest;

namespace {

// Writes a package with the described header to a temporary file, reads it back through the
// package reader and returns the reader's result. The test runs this once with a sound file list
// and once with a damaged one. On success the caller owns the header left in hp and must free it;
// on refusal the pointer has to stay null.
zolRC readWithFiles(const Desc &d, Header *hp) {
    std::string file = blobtool::make("{\"package\": {\"header\": " + d.json() + "}}");
    char path[] = "/tmp/fipkg-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, file.data(), file.size()), (ssize_t)file.size());
    close(fd);
    FD_t in = Fopen(path, "r.ufdio");
    EXPECT_NE(in, nullptr);
    zolRC rc = zolReadPackageFileWith(nullptr, ZOLVSF_DEFAULT, in, path, hp);
    Fclose(in);
    unlink(path);
    return rc;
}

TEST(FileInfoPackage, MalformedFileListRefused) {
    Header h = nullptr;
    EXPECT_EQ(readWithFiles(fullPackage(), &h), ZOLRC_OK);
    EXPECT_NE(h, nullptr);
    headerFree(h);

    Desc bad = fullPackage();
    // The package has two directories, so index 9 of the second file points past the list.
    bad.nums(ZOLTAG_DIRINDEXES, "INT32", {0, 9, 0});
    h = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readWithFiles(bad, &h), ZOLRC_FAIL);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(err.find("error: package pkg-1-2.i386 has a malformed file list (Dirindexes)"), std::string::npos)
        << err;
}

} // namespace
