// Problem sets: every message text, the disk-space rounding, printing each
// distinct problem once, filtering against accepted problems, the slots,
// the iterator and shared problems.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/zolps.h"
#include "lib/zolps_internal.h"

namespace {

// Lets a unique_ptr give back one reference to a set. The zolps handle is itself a pointer type,
// so the alias strips the pointer to name the element type.
struct PsFree {
    void operator()(zolps ps) const { zolpsFree(ps); }
};
using PsPtr = std::unique_ptr<std::remove_pointer_t<zolps>, PsFree>;

// Builds one problem with a null key, formats it and frees both the string and the problem. The
// meaning of n depends on the type: bytes for disk space, a count for inodes, and for dependencies
// 0 marks an installed package.
std::string text(zolProblemType type, const char *pkg, const char *dn, const char *bn,
                 const char *alt, uint64_t n) {
    zolProblem p = zolProblemCreate(type, pkg, nullptr, dn, bn, alt, n);
    char *s = zolProblemString(p);
    std::string r = s;
    zolFree(s);
    zolProblemFree(p);
    return r;
}

std::string printed(zolps ps) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    zolpsPrint(fp, ps);
    // open_memstream sets buf and len for good when the stream is closed, so the text is read
    // after this.
    fclose(fp);
    std::string r(buf, len);
    // The buffer comes from the C library, hence plain free and not zolFree.
    free(buf);
    return r;
}

TEST(ProblemText, EveryType) {
    // Dependency texts start with a kind letter and a space, which are cut off: "R libz >= 1.2"
    // prints as "libz >= 1.2". A lone "R" leaves an empty text, so that message starts with a
    // space. File paths are dn and bn joined as they are, so "/usr" and "/" print as "/usr/". Type
    // 42 stands for a value with no message of its own.
    struct {
        zolProblemType type;
        const char *pkg, *dn, *bn, *alt;
        uint64_t n;
        const char *want;
    } cases[] = {
        {ZOLPROB_BADARCH, "a-1-1.sparc", nullptr, "sparc", nullptr, 0,
         "package a-1-1.sparc is intended for a sparc architecture"},
        {ZOLPROB_BADOS, "a-1-1.i386", nullptr, "solaris", nullptr, 0,
         "package a-1-1.i386 is intended for a solaris operating system"},
        {ZOLPROB_PKG_INSTALLED, "a-1-1.i386", nullptr, nullptr, nullptr, 0,
         "package a-1-1.i386 is already installed"},
        {ZOLPROB_BADRELOCATE, "a-1-1.i386", "/usr", "/", nullptr, 0,
         "path /usr/ in package a-1-1.i386 is not relocatable"},
        {ZOLPROB_REQUIRES, "a-1-1.i386", nullptr, nullptr, "R libz >= 1.2", 1,
         "libz >= 1.2 is needed by a-1-1.i386"},
        {ZOLPROB_REQUIRES, "b-1-1.i386", nullptr, nullptr, "R a = 1", 0,
         "a = 1 is needed by (installed) b-1-1.i386"},
        {ZOLPROB_CONFLICT, "a-1-1.i386", nullptr, nullptr, "C b", 1, "b conflicts with a-1-1.i386"},
        {ZOLPROB_CONFLICT, "b-1-1.i386", nullptr, nullptr, "C a < 2", 0,
         "a < 2 conflicts with (installed) b-1-1.i386"},
        {ZOLPROB_NEW_FILE_CONFLICT, "a-1-1.i386", "/etc/", "x.conf", "b-1-1.i386", 0,
         "file /etc/x.conf conflicts between attempted installs of a-1-1.i386 and b-1-1.i386"},
        {ZOLPROB_FILE_CONFLICT, "a-1-1.i386", "/etc/", "x.conf", "c-2-1.i386", 0,
         "file /etc/x.conf from install of a-1-1.i386 conflicts with file from package c-2-1.i386"},
        {ZOLPROB_OLDPACKAGE, "a-1-1.i386", nullptr, nullptr, "a-2-1.i386", 0,
         "package a-2-1.i386 (which is newer than a-1-1.i386) is already installed"},
        {ZOLPROB_DISKNODES, "a-1-1.i386", nullptr, "/usr", nullptr, 12,
         "installing package a-1-1.i386 needs 12 inodes on the /usr filesystem"},
        {42, "a-1-1.i386", nullptr, nullptr, nullptr, 0,
         "unknown error 42 encountered while manipulating package a-1-1.i386"},
        // Missing parts show placeholders.
        {ZOLPROB_PKG_INSTALLED, nullptr, nullptr, nullptr, nullptr, 0, "package ?pkgNEVR? is already installed"},
        {ZOLPROB_REQUIRES, "a", nullptr, nullptr, nullptr, 1, "?altNEVR? is needed by a"},
        {ZOLPROB_BADARCH, "a", nullptr, nullptr, nullptr, 0, "package a is intended for a different architecture"},
        // A dependency text shorter than its kind prefix is not read past.
        {ZOLPROB_REQUIRES, "a", nullptr, nullptr, "R", 1, " is needed by a"},
    };
    for (auto &c : cases)
        EXPECT_EQ(text(c.type, c.pkg, c.dn, c.bn, c.alt, c.n), c.want);
}

TEST(ProblemText, DiskSpaceRounding) {
    // Sizes round up, so 1025 bytes need 2K. Kilobytes are used up to and including 1048576, and
    // one byte more switches to megabytes and gives 2M. For the largest value the result is 2^44;
    // adding 1048575 before dividing would wrap around and give 0.
    struct {
        uint64_t bytes;
        const char *size;
    } cases[] = {
        {0, "0K"},
        {1, "1K"},
        {1024, "1K"},
        {1025, "2K"},
        {1048576, "1024K"},
        {1048577, "2M"},
        {5u * 1048576, "5M"},
        {UINT64_MAX, "17592186044416M"},
    };
    for (auto &c : cases)
        EXPECT_EQ(text(ZOLPROB_DISKSPACE, "a-1-1.i386", nullptr, "/usr", nullptr, c.bytes),
                  std::string("installing package a-1-1.i386 needs ") + c.size + "B on the /usr filesystem")
            << c.bytes;
}

TEST(ProblemSet, PrintsEachDistinctProblemOnce) {
    PsPtr ps(zolpsCreate());
    zolpsAppend(ps.get(), ZOLPROB_REQUIRES, "a-1-1.i386", nullptr, nullptr, nullptr, "R libz", 1);
    zolpsAppend(ps.get(), ZOLPROB_REQUIRES, "a-1-1.i386", nullptr, nullptr, nullptr, "R libz", 1);
    // The same dependency of an installed package is another problem.
    zolpsAppend(ps.get(), ZOLPROB_REQUIRES, "a-1-1.i386", nullptr, nullptr, nullptr, "R libz", 0);
    // A missing part matches anything: this one repeats the first.
    zolpsAppend(ps.get(), ZOLPROB_REQUIRES, nullptr, nullptr, nullptr, nullptr, "R libz", 1);
    // ... and a full one after a partial one repeats it too.
    zolpsAppend(ps.get(), ZOLPROB_CONFLICT, nullptr, nullptr, nullptr, nullptr, "C b", 1);
    zolpsAppend(ps.get(), ZOLPROB_CONFLICT, "a-1-1.i386", nullptr, nullptr, nullptr, "C b", 1);
    zolpsAppend(ps.get(), ZOLPROB_CONFLICT, "a-1-1.i386", nullptr, nullptr, nullptr, "C c", 1);
    // The count covers everything appended, repeats included. Of the seven, the first, third,
    // fifth and seventh are printed.
    EXPECT_EQ(zolpsNumProblems(ps.get()), 7);
    // The text comes from the first problem of a group, so the conflict keeps its placeholder
    // although a later one names the package.
    EXPECT_EQ(printed(ps.get()), "\tlibz is needed by a-1-1.i386\n"
                                 "\tlibz is needed by (installed) a-1-1.i386\n"
                                 "\tb conflicts with ?pkgNEVR?\n"
                                 "\tc conflicts with a-1-1.i386\n");
}

TEST(ProblemSet, IgnoredProblemsAreNotPrinted) {
    PsPtr ps(zolpsCreate());
    zolpsAppend(ps.get(), ZOLPROB_PKG_INSTALLED, "a", nullptr, nullptr, nullptr, nullptr, 0);
    zolpsAppend(ps.get(), ZOLPROB_PKG_INSTALLED, "a", nullptr, nullptr, nullptr, nullptr, 0);
    zolpsAppend(ps.get(), ZOLPROB_PKG_INSTALLED, "b", nullptr, nullptr, nullptr, nullptr, 0);
    zolpsi psi = zolpsInitIterator(ps.get());
    // A new iterator stands before the first problem, so it has to be advanced once before a
    // problem can be fetched and marked.
    zolpsNextIterator(psi);
    zolProblemSetIgnored(zolpsGetProblem(psi), 1);
    zolpsFreeIterator(psi);
    // The ignored first one still makes the second a repeat.
    EXPECT_EQ(printed(ps.get()), "\tpackage b is already installed\n");
    // A null set prints nothing, just like an empty one.
    EXPECT_EQ(printed(nullptr), "");
    PsPtr empty(zolpsCreate());
    EXPECT_EQ(printed(empty.get()), "");
}

TEST(ProblemSet, ManyProblemsPrintInOrder) {
    PsPtr ps(zolpsCreate());
    std::string want;
    // Names run from p0 to p999 twice, so a repeat comes 1000 places after its original. Comparing
    // neighbours alone would miss it. The expected text grows in the first round and keeps the
    // order of appending.
    for (int i = 0; i < 2000; i++) {
        std::string pkg = "p" + std::to_string(i % 1000);
        zolpsAppend(ps.get(), ZOLPROB_PKG_INSTALLED, pkg.c_str(), nullptr, nullptr, nullptr, nullptr, 0);
        if (i < 1000)
            want += "\tpackage " + pkg + " is already installed\n";
    }
    EXPECT_EQ(printed(ps.get()), want);
}

TEST(ProblemSet, SameProblem) {
    // A nonzero n selects a different key and is also stored as the number, so f differs from a in
    // both. The keys are static so that their addresses stay the same from one call to the next.
    auto mk = [](zolProblemType t, const char *p, const char *s, const char *a, uint64_t n) {
        static int keyA, keyB;
        return zolProblemCreate(t, p, n ? &keyA : &keyB, nullptr, s, a, n);
    };
    zolProblem a = mk(ZOLPROB_FILE_CONFLICT, "x", "/f", "y", 0);
    zolProblem b = mk(ZOLPROB_FILE_CONFLICT, "x", "/f", "y", 0);
    zolProblem c = mk(ZOLPROB_FILE_CONFLICT, "x", "/g", "y", 0);
    zolProblem d = mk(ZOLPROB_FILE_CONFLICT, nullptr, nullptr, nullptr, 0);
    zolProblem e = mk(ZOLPROB_NEW_FILE_CONFLICT, "x", "/f", "y", 0);
    zolProblem f = mk(ZOLPROB_FILE_CONFLICT, "x", "/f", "y", 1);
    EXPECT_EQ(sameProblem(a, b), 1);
    EXPECT_EQ(sameProblem(a, c), 0);
    EXPECT_EQ(sameProblem(a, d), 1);
    // d has no texts and matches both a and c, which do not match one another. The relation is
    // therefore not transitive, and the order of problems in a set can decide which are seen as
    // repeats.
    EXPECT_EQ(sameProblem(c, d), 1);
    EXPECT_EQ(sameProblem(a, e), 0);
    EXPECT_EQ(sameProblem(a, f), 0);
    for (zolProblem p : {a, b, c, d, e, f})
        zolProblemFree(p);
}

TEST(ProblemSet, Trim) {
    // Just the addresses serve as keys; the values are not read.
    int k1, k2;
    // Adds the same three problems in the same order to a set: two under k1 and one under k2. The
    // sets below differ in what the filter says about them.
    auto fill = [&](zolps ps) {
        zolpsAppend(ps, ZOLPROB_FILE_CONFLICT, "a", &k1, "/etc/", "x", "b", 0);
        zolpsAppend(ps, ZOLPROB_DISKSPACE, "a", &k1, nullptr, "/usr", nullptr, 100);
        zolpsAppend(ps, ZOLPROB_PKG_INSTALLED, "c", &k2, nullptr, nullptr, nullptr, 0);
    };
    // Marks every problem of a set as ignored, which is how a filter says that it accepts them.
    // The loop ends when the iterator returns -1.
    auto ignoreAll = [](zolps ps) {
        zolpsi psi = zolpsInitIterator(ps);
        while (zolpsNextIterator(psi) >= 0)
            zolProblemSetIgnored(zolpsGetProblem(psi), 1);
        zolpsFreeIterator(psi);
    };
    PsPtr empty(zolpsCreate());
    PsPtr ps(zolpsCreate());
    fill(ps.get());
    EXPECT_EQ(zolpsTrim(empty.get(), nullptr), 0);
    EXPECT_EQ(zolpsTrim(nullptr, nullptr), 0);
    // The return value is 1 when a problem remains and 0 when none does. Without a filter nothing
    // is accepted, so the filled set gives 1.
    EXPECT_EQ(zolpsTrim(ps.get(), nullptr), 1);

    // Everything accepted: nothing remains and all is marked.
    PsPtr accepted(zolpsCreate());
    fill(accepted.get());
    ignoreAll(accepted.get());
    EXPECT_EQ(zolpsTrim(ps.get(), accepted.get()), 0);
    // Trimming marks the matched problems in ps itself, and printing skips marked ones, so nothing
    // is left to show.
    EXPECT_EQ(printed(ps.get()), "");

    // Only the first two accepted: the third remains.
    PsPtr ps2(zolpsCreate());
    fill(ps2.get());
    PsPtr part(zolpsCreate());
    // The package, the other package and the number all differ from the problem in ps2, yet it is
    // accepted. The match is looser than sameProblem, which does compare those values.
    zolpsAppend(part.get(), ZOLPROB_FILE_CONFLICT, "zz", &k1, "/etc/", "x", "other", 9);
    zolpsAppend(part.get(), ZOLPROB_DISKSPACE, "a", &k1, nullptr, "/usr", nullptr, 5);
    // This entry equals the third problem but is not marked ignored below, so it accepts nothing.
    zolpsAppend(part.get(), ZOLPROB_PKG_INSTALLED, "c", &k2, nullptr, nullptr, nullptr, 0);
    zolpsi psi = zolpsInitIterator(part.get());
    zolpsNextIterator(psi);
    zolProblemSetIgnored(zolpsGetProblem(psi), 1);
    zolpsNextIterator(psi);
    zolProblemSetIgnored(zolpsGetProblem(psi), 1);
    zolpsFreeIterator(psi);
    EXPECT_EQ(zolpsTrim(ps2.get(), part.get()), 1);
    EXPECT_EQ(printed(ps2.get()), "\tpackage c is already installed\n");

    // A key that differs is another problem: passed over, so it remains.
    PsPtr ps3(zolpsCreate());
    fill(ps3.get());
    PsPtr other(zolpsCreate());
    // Same texts and number as the disk problem in ps3, but under k2 where that one has k1.
    zolpsAppend(other.get(), ZOLPROB_DISKSPACE, "a", &k2, nullptr, "/usr", nullptr, 100);
    ignoreAll(other.get());
    EXPECT_EQ(zolpsTrim(ps3.get(), other.get()), 1);
}

TEST(ProblemSet, SlotsIteratorAndSharing) {
    PsPtr ps(zolpsCreate());
    EXPECT_EQ(zolpsSlots(ps.get()), 0);
    std::vector<int> slots;
    for (int i = 0; i < 3; i++) {
        zolpsAppend(ps.get(), ZOLPROB_BADOS, "a", nullptr, nullptr, "os", nullptr, 0);
        slots.push_back(zolpsSlots(ps.get()));
    }
    // Room is made ahead of need: the first append gives two slots, the second fills them, and the
    // third raises the number to four.
    EXPECT_EQ(slots, (std::vector<int>{2, 2, 4}));

    zolpsi psi = zolpsInitIterator(ps.get());
    // No problem is current before the first step, and none after the last.
    EXPECT_EQ(zolpsGetProblem(psi), nullptr);
    EXPECT_EQ(zolpsNextIterator(psi), 0);
    EXPECT_EQ(zolpsNextIterator(psi), 1);
    EXPECT_EQ(zolpsNextIterator(psi), 2);
    zolProblem third = zolpsGetProblem(psi);
    EXPECT_EQ(zolpsNextIterator(psi), -1);
    EXPECT_EQ(zolpsGetProblem(psi), nullptr);
    // After -1 the iterator starts over, so the next step gives index 0 again.
    EXPECT_EQ(zolpsNextIterator(psi), 0);
    // The iterator holds the set: the caller's reference can go first.
    zolps held = zolpsLink(ps.get());
    zolpsFree(held);

    // A problem shared by two sets outlives the first set.
    zolps two = zolpsCreate();
    // The second set takes its own reference to the problem, which keeps third valid once the
    // first set is gone.
    EXPECT_EQ(zolpsAppendProblem(two, third), 0);
    // The order matters here: the caller's reference goes first, the iterator's goes with the next
    // call, and then nothing but the second set keeps the problem alive. third must not be used
    // after that set is freed.
    ps.reset();
    zolpsFreeIterator(psi);
    EXPECT_STREQ(zolProblemGetStr(third), "os");
    EXPECT_EQ(printed(two), "\tpackage a is intended for a os operating system\n");
    zolpsFree(two);

    // Null sets are tolerated throughout: no iterator, -1 from appending a shared problem, a count
    // of 0, and a plain append that does nothing.
    EXPECT_EQ(zolpsInitIterator(nullptr), nullptr);
    EXPECT_EQ(zolpsAppendProblem(nullptr, nullptr), -1);
    EXPECT_EQ(zolpsNumProblems(nullptr), 0);
    zolpsAppend(nullptr, ZOLPROB_BADOS, "a", nullptr, nullptr, nullptr, nullptr, 0);
}

} // namespace
