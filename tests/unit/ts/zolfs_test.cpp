// File states of elements: states only for install elements, actions in
// range, and the growth of the replaced-file list.
#include <gtest/gtest.h>

#include "lib/zolte.h"

namespace {

TEST(FileStates, EraseElementsHaveNoStates) {
    zolfs fs = zolfsNew(3, TR_REMOVED);
    EXPECT_EQ(zolfsFC(fs), 3u);
    EXPECT_EQ(zolfsGetStates(fs), nullptr);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(zolfsGetState(fs, i), -1);
    zolfsSetState(fs, 1, 2); // nothing to set
    EXPECT_EQ(zolfsGetState(fs, 1), -1);
    zolfsFree(fs);
}

TEST(FileStates, InstallElementsStartNormal) {
    zolfs fs = zolfsNew(2, TR_ADDED);
    ASSERT_NE(zolfsGetStates(fs), nullptr);
    EXPECT_EQ(zolfsGetState(fs, 0), 0);
    zolfsSetState(fs, 1, 4);
    EXPECT_EQ(zolfsGetState(fs, 1), 4);
    EXPECT_EQ(zolfsGetStates(fs)[1], 4);
    // Numbers outside the files change and give nothing.
    zolfsSetState(fs, 2, 3);
    EXPECT_EQ(zolfsGetState(fs, 2), -1);
    zolfsFree(fs);
}

TEST(FileStates, ActionsOutsideTheFilesAreIgnored) {
    zolfs fs = zolfsNew(2, TR_ADDED);
    EXPECT_EQ(zolfsGetAction(fs, 0), 0);
    zolfsSetAction(fs, 1, 9);
    zolfsSetAction(fs, 2, 5);
    zolfsSetAction(fs, 0xffffffffu, 5);
    EXPECT_EQ(zolfsGetAction(fs, 1), 9);
    EXPECT_EQ(zolfsGetAction(fs, 2), 0);
    EXPECT_EQ(zolfsGetAction(nullptr, 0), 0);
    zolfsFree(fs);
}

TEST(FileStates, ReplacedListGrowth) {
    zolfs fs = zolfsNew(10, TR_ADDED);
    EXPECT_EQ(zolfsGetReplaced(fs), nullptr);
    // Room after each addition: 3 at the first, 3 + 1 + 2 at the fourth,
    // 6 + 3 + 2 at the seventh.
    const int want[] = {3, 3, 3, 6, 6, 6, 11, 11};
    for (int i = 0; i < 8; i++) {
        zolfsAddReplaced(fs, i, 100 + i, 200 + i);
        EXPECT_EQ(zolfsAllocReplaced(fs), want[i]) << "after " << i + 1;
    }
    int n = 0;
    for (sharedFileInfo r = zolfsGetReplaced(fs); r; r = zolfsNextReplaced(fs, r), n++) {
        EXPECT_EQ(r->pkgFileNum, n);
        EXPECT_EQ(r->otherPkg, 100 + n);
        EXPECT_EQ(r->otherFileNum, 200 + n);
    }
    EXPECT_EQ(n, 8);
    EXPECT_EQ(zolfsNumReplaced(fs), 8);
    zolfsFree(fs);
}

} // namespace
