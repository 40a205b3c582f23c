// Transaction elements: texts, relocations and their problems, dependency
// sets, sizes, colours from file dependencies, failure marking, the
// element iterator, cleaning, and opening through the progress callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zolio.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zolds.h"
#include "lib/zolfi.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"
#include "tests/unit/ts/tsfixture.h"

namespace {

// A small package header; fields left empty are not put.
struct Pkg {
    // The defaults describe foo-1.0-2, so a test states just the fields it cares about.
    const char *name = "foo";
    const char *version = "1.0";
    const char *release = "2";
    // A negative value leaves the tag out, whereas 0 would store an epoch of 0.
    int epoch = -1;
    std::vector<const char *> prefixes;
    std::vector<const char *> provides;
    // The underscore is needed because "requires" is a keyword from C++20 on.
    std::vector<const char *> requires_;
    uint32_t sigsize = 0;
    bool pretrans = false;
};

// Builds the header in memory and hands its reference to the caller, who must release it with
// headerFree. Empty lists and a zero sigsize leave their tags out altogether, so tests can also
// rely on a tag being absent.
Header makeHeader(const Pkg &p) {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, p.name);
    headerPutString(h, ZOLTAG_VERSION, p.version);
    headerPutString(h, ZOLTAG_RELEASE, p.release);
    headerPutString(h, ZOLTAG_ARCH, "noarch");
    headerPutString(h, ZOLTAG_OS, "linux");
    headerPutString(h, ZOLTAG_SOURCEZOL, "foo-1.0-2.src.zol");
    if (p.epoch >= 0) {
        uint32_t e = static_cast<uint32_t>(p.epoch);
        headerPutUint32(h, ZOLTAG_EPOCH, &e, 1);
    }
    if (!p.prefixes.empty())
        headerPutStringArray(h, ZOLTAG_PREFIXES, const_cast<const char **>(p.prefixes.data()),
                             static_cast<uint32_t>(p.prefixes.size()));
    // Writes one kind of dependency as three parallel arrays of equal length. Names, versions and
    // flags are matched by index, and an element refuses a set whose counts differ.
    auto deps = [&](const std::vector<const char *> &names, zolTagVal n, zolTagVal v, zolTagVal f) {
        if (names.empty())
            return;
        // Empty versions with zero flags make dependencies on a name alone, at any version.
        std::vector<const char *> evrs(names.size(), "");
        std::vector<uint32_t> flags(names.size(), 0);
        uint32_t count = static_cast<uint32_t>(names.size());
        headerPutStringArray(h, n, const_cast<const char **>(names.data()), count);
        headerPutStringArray(h, v, evrs.data(), count);
        headerPutUint32(h, f, flags.data(), count);
    };
    deps(p.provides, ZOLTAG_PROVIDENAME, ZOLTAG_PROVIDEVERSION, ZOLTAG_PROVIDEFLAGS);
    deps(p.requires_, ZOLTAG_REQUIRENAME, ZOLTAG_REQUIREVERSION, ZOLTAG_REQUIREFLAGS);
    if (p.sigsize) {
        uint32_t s = p.sigsize;
        headerPutUint32(h, ZOLTAG_SIGSIZE, &s, 1);
    }
    if (p.pretrans) {
        headerPutString(h, ZOLTAG_PRETRANS, "true");
        headerPutString(h, ZOLTAG_PRETRANSPROG, "/bin/sh");
    }
    return h;
}

// Gives each test a root and a transaction set, and makes elements from Pkg descriptions. Elements
// are placed in the set's order directly, so tests control their sequence and need no package
// files or database.
class Te : public tsfix::Root {
  protected:
    void SetUp() override {
        tsfix::Root::SetUp();
        ts_ = zoltsCreate();
        zoltsSetRootDir(ts_, "/@unixroot");
    }
    void TearDown() override {
        // Also frees the elements in the set's order, so tests do not free what add() returned.
        zoltsFree(ts_);
        tsfix::Root::TearDown();
    }
    zolte add(const Pkg &p, zolElementType type, const zolRelocation *relocs = nullptr,
              const void *key = nullptr) {
        Header h = makeHeader(p);
        zolte te = zolteNew(ts_, h, type, key, relocs);
        // The element has taken what it needs from the header by now.
        headerFree(h);
        // From here on the set owns the element. Elements made without this step have to be freed
        // by the test.
        ts_->order.push_back(te);
        return te;
    }
    zolts ts_ = nullptr;
};

TEST_F(Te, TextsFromTheHeader) {
    Pkg withEpoch;
    withEpoch.epoch = 3;
    zolte a = add(withEpoch, TR_ADDED);
    EXPECT_STREQ(zolteN(a), "foo");
    EXPECT_STREQ(zolteE(a), "3");
    EXPECT_STREQ(zolteV(a), "1.0");
    EXPECT_STREQ(zolteR(a), "2");
    EXPECT_STREQ(zolteA(a), "noarch");
    EXPECT_STREQ(zolteO(a), "linux");
    // The epoch goes between name and version as "3:". Without one, as in the second element, the
    // prefix is left out and zolteE gives null instead of "0".
    EXPECT_STREQ(zolteNEVR(a), "foo-3:1.0-2");
    EXPECT_STREQ(zolteNEVRA(a), "foo-3:1.0-2.noarch");
    EXPECT_STREQ(zolteEVR(a), "3:1.0-2");
    EXPECT_EQ(zolteIsSource(a), 0);

    zolte b = add(Pkg{}, TR_REMOVED);
    EXPECT_EQ(zolteE(b), nullptr);
    EXPECT_STREQ(zolteNEVR(b), "foo-1.0-2");
    EXPECT_STREQ(zolteEVR(b), "1.0-2");
    EXPECT_EQ(zolteType(b), TR_REMOVED);

    // A null element is accepted: numbers come back as -1 and texts as null.
    EXPECT_EQ(zolteType(nullptr), -1);
    EXPECT_EQ(zolteFailed(nullptr), -1);
    EXPECT_EQ(zolteN(nullptr), nullptr);
}

TEST_F(Te, DependencySetsAndSizes) {
    Pkg p;
    p.provides = {"libfoo"};
    p.requires_ = {"bar", "baz"};
    p.sigsize = 1000;
    p.pretrans = true;
    zolte a = add(p, TR_ADDED);
    // The name tag selects a set that the element makes from its own name and version: one entry,
    // foo = 1.0-2.
    zolds self = zolteDS(a, ZOLTAG_NAME);
    zoldsInit(self);
    // zoldsNext returns the index of the entry it moved to, so the first step gives 0.
    ASSERT_EQ(zoldsNext(self), 0);
    EXPECT_STREQ(zoldsN(self), "foo");
    EXPECT_STREQ(zoldsEVR(self), "1.0-2");
    EXPECT_EQ(zoldsFlags(self), ZOLSENSE_EQUAL);
    EXPECT_EQ(zoldsCount(zolteDS(a, ZOLTAG_PROVIDENAME)), 1);
    EXPECT_EQ(zoldsCount(zolteDS(a, ZOLTAG_REQUIRENAME)), 2);
    // Null stands both for dependencies the header does not have and for a tag, such as the base
    // names, that is no dependency at all.
    EXPECT_EQ(zolteDS(a, ZOLTAG_CONFLICTNAME), nullptr);
    EXPECT_EQ(zolteDS(a, ZOLTAG_BASENAMES), nullptr);
    // The 1000 bytes of SIGSIZE plus a fixed 352 that the element adds.
    EXPECT_EQ(zoltePkgFileSize(a), 1352u);
    EXPECT_EQ(zolteHaveTransScript(a, ZOLTAG_PRETRANS), 1);
    EXPECT_EQ(zolteHaveTransScript(a, ZOLTAG_POSTTRANS), 0);
    // A tag that is not a transaction script gives 0 even though the header contains it.
    EXPECT_EQ(zolteHaveTransScript(a, ZOLTAG_NAME), 0);

    zolte b = add(p, TR_REMOVED);
    // An erasure has no package file to read, so its size stays 0 although the header has the same
    // SIGSIZE.
    EXPECT_EQ(zoltePkgFileSize(b), 0u);

    // Cleaning drops the dependency sets and keeps the elements.
    zoltsClean(ts_);
    EXPECT_EQ(zolteDS(a, ZOLTAG_REQUIRENAME), nullptr);
    EXPECT_EQ(zolteDS(a, ZOLTAG_NAME), nullptr);
    EXPECT_EQ(zoltsNElements(ts_), 2);
    // Emptying removes the elements themselves, so a and b must not be used after this line.
    zoltsEmpty(ts_);
    EXPECT_EQ(zoltsNElements(ts_), 0);
}

// Renders the stored relocations as "old=new" so that tests can compare whole lists. A null new
// path means that the old path is excluded from the install.
std::vector<std::string> stored(zolte te) {
    std::vector<std::string> out;
    int n = 0;
    const zolRelocation *r = zolteRelocations(te, &n);
    for (int i = 0; i < n; i++)
        out.push_back(std::string(r[i].oldPath) + "=" + (r[i].newPath ? r[i].newPath : "(excluded)"));
    // Beyond the n counted pairs the list ends with a pair of nulls, so code may walk it without
    // the count.
    EXPECT_TRUE(r == nullptr || (r[n].oldPath == nullptr && r[n].newPath == nullptr));
    return out;
}

TEST_F(Te, RelocationsAreCopiedCleanedAndSorted) {
    Pkg p;
    p.prefixes = {"/opt", "/opt/a", "/"};
    // The inputs are out of order and have trailing slashes. "/opt/" becomes "/opt" and "/z//"
    // becomes "/z", but "/" stays, since removing its slash would leave nothing. Sorting by old
    // path then puts "/" before "/opt" and "/opt" before "/opt/a".
    char a1[] = "/opt/a", a2[] = "/x/", b1[] = "/opt/", b2[] = "/y", c1[] = "/", c2[] = "/z//";
    zolRelocation relocs[] = {{a1, a2}, {b1, b2}, {c1, c2}, {nullptr, nullptr}};
    zolte te = add(p, TR_ADDED, relocs);
    EXPECT_EQ(stored(te), (std::vector<std::string>{"/=/z", "/opt=/y", "/opt/a=/x"}));
    // All three old paths are prefixes of the package once cleaned, so nothing is reported.
    EXPECT_EQ(zolpsNumProblems(zoltePS(te)), 0);
}

TEST_F(Te, OnlyPrefixesRelocate) {
    Pkg p;
    p.prefixes = {"/opt"};
    char a1[] = "/usr", a2[] = "/x", b1[] = "/opt", b2[] = "/y", c1[] = "/etc", d2[] = "/w";
    // A pair without an old path names nothing and is left out.
    zolRelocation relocs[] = {{a1, a2}, {b1, b2}, {c1, nullptr}, {nullptr, d2}, {nullptr, nullptr}};
    const char *key = "pkg-key";
    zolte te = add(p, TR_ADDED, relocs, key);
    // The pair for /usr stays in the list although it is reported as a problem below; recording
    // and judging a relocation are separate steps.
    EXPECT_EQ(stored(te), (std::vector<std::string>{"/etc=(excluded)", "/opt=/y", "/usr=/x"}));
    zolps ps = zoltePS(te);
    // Of the three stored pairs just /usr is a problem. /opt is a prefix, and /etc is excluded
    // rather than moved, which needs no prefix.
    ASSERT_EQ(zolpsNumProblems(ps), 1);
    zolpsi psi = zolpsInitIterator(ps);
    // The iterator starts before the first problem, so it has to be stepped once before a problem
    // can be fetched.
    ASSERT_GE(zolpsNextIterator(psi), 0);
    zolProblem prob = zolpsGetProblem(psi);
    char *text = zolProblemString(prob);
    EXPECT_STREQ(text, "path /usr in package foo-1.0-2.noarch is not relocatable");
    zolFree(text);
    // Compares pointers: the problem hands back the caller's own key, by which a front end can
    // find its package again.
    EXPECT_EQ(zolProblemKey(prob), key);
    zolpsFreeIterator(psi);
}

// Install, erase, install is the shortest order that shows both filtering and direction. Masks 0
// and TR_ANY each select everything.
TEST_F(Te, IteratorOrderMaskAndReverse) {
    zolte a = add(Pkg{}, TR_ADDED);
    zolte b = add(Pkg{}, TR_REMOVED);
    zolte c = add(Pkg{}, TR_ADDED);
    struct Case {
        zoltransFlags flags;
        zolElementType mask;
        std::vector<zolte> want;
    } cases[] = {
        {0, 0, {a, b, c}},
        {0, TR_ADDED, {a, c}},
        {0, TR_REMOVED, {b}},
        {0, TR_ANY, {a, b, c}},
        {ZOLTRANS_FLAG_REVERSE, 0, {c, b, a}},
        {ZOLTRANS_FLAG_REVERSE, TR_ADDED, {c, a}},
    };
    for (const Case &cs : cases) {
        // The direction comes from the set's flags, so they are set before the iterator is
        // created.
        zoltsSetFlags(ts_, cs.flags);
        zoltsi tsi = zoltsiInit(ts_);
        std::vector<zolte> got;
        std::vector<int> ocs;
        while (zolte te = zoltsiNext(tsi, cs.mask)) {
            got.push_back(te);
            ocs.push_back(zoltsiOc(tsi));
        }
        EXPECT_EQ(got, cs.want);
        // The index counts positions in the set, not steps taken. In reverse the first element is
        // c, with index 2.
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(zoltsElement(ts_, ocs[i]), got[i]);
        // Once the end is reached there is no current element, and further steps keep giving null.
        EXPECT_EQ(zoltsiOc(tsi), -1);
        EXPECT_EQ(zoltsiNextElement(tsi), nullptr);
        zoltsiFree(tsi);
    }
    zoltsSetFlags(ts_, 0);
}

TEST_F(Te, IteratorOnInstallsOnlyWithEraseMask) {
    add(Pkg{}, TR_ADDED);
    zoltsi tsi = zoltsiInit(ts_);
    // The iterator has to pass over the install element and stop at the end of the order when no
    // element fits the mask.
    EXPECT_EQ(zoltsiNext(tsi, TR_REMOVED), nullptr);
    zoltsiFree(tsi);
    zoltsEmpty(ts_);
    // An empty set still gives a usable iterator, which ends at once.
    tsi = zoltsiInit(ts_);
    EXPECT_EQ(zoltsiNextElement(tsi), nullptr);
    zoltsiFree(tsi);
}

// An erasure that depends on an install, such as the old version in an upgrade, must not go ahead
// when that install fails. Two erasures on one install show that the marking reaches all of them,
// and the other pair shows that it stays within the one install.
TEST_F(Te, MarkFailedReachesTheErasuresItCaused) {
    zolte inst = add(Pkg{}, TR_ADDED);
    zolte other = add(Pkg{}, TR_ADDED);
    zolte old1 = add(Pkg{}, TR_REMOVED);
    zolte old2 = add(Pkg{}, TR_REMOVED);
    zolte unrelated = add(Pkg{}, TR_REMOVED);
    zolteSetDependsOn(old1, inst);
    zolteSetDependsOn(old2, inst);
    zolteSetDependsOn(unrelated, other);
    EXPECT_EQ(zolteMarkFailed(inst, ts_), 0);
    EXPECT_EQ(zolteFailed(inst), 1);
    EXPECT_EQ(zolteFailed(old1), 1);
    EXPECT_EQ(zolteFailed(old2), 1);
    EXPECT_EQ(zolteFailed(other), 0);
    EXPECT_EQ(zolteFailed(unrelated), 0);
}

TEST_F(Te, OrderingFieldsReturnTheOldValue) {
    zolte te = add(Pkg{}, TR_ADDED);
    // Each setter returns what it replaced: 0 before the first call, then the 3 that the first
    // call stored.
    EXPECT_EQ(zolteSetDegree(te, 3), 0);
    EXPECT_EQ(zolteSetDegree(te, 4), 3);
    EXPECT_EQ(zolteSetTree(te, 7), 0);
    EXPECT_EQ(zolteTree(te), 7);
    // The element serves as its own parent simply because any valid pointer will do here.
    EXPECT_EQ(zolteSetParent(te, te), nullptr);
    EXPECT_EQ(zolteParent(te), te);
    EXPECT_EQ(zolteSetColor(te, 2), 0u);
    EXPECT_EQ(zolteTSI(te), nullptr);
    zolteNewTSI(te);
    ASSERT_NE(zolteTSI(te), nullptr);
    // Adds a relation to the record so that a fresh record can be told from a kept one.
    zolteTSI(te)->succ.push_back({te, 0});
    zolteNewTSI(te); // the old record and its relations go
    EXPECT_TRUE(zolteTSI(te)->succ.empty());
    zolteFreeTSI(te);
    EXPECT_EQ(zolteTSI(te), nullptr);
}

// Each file lists the dependencies it causes, and its colour passes to them. File 0 has colour 1
// and file 1 has colour 2, so each dependency's colour shows which file named it, and its
// reference count shows how often.
TEST_F(Te, ColoursComeFromTheFilesThatNameTheDependencies) {
    Pkg p;
    p.provides = {"liba", "libb"};
    p.requires_ = {"libc"};
    Header h = makeHeader(p);
    const char *bn[] = {"a", "b"};
    const char *dn[] = {"/usr/lib/", "/usr/lib64/"};
    uint32_t di[] = {0, 1};
    uint32_t colors[] = {1, 2};
    // A dictionary entry holds the kind of dependency as a letter in the top byte and the index
    // within that kind in the lower 24 bits.
    const uint32_t P = uint32_t('P') << 24, R = uint32_t('R') << 24;
    // File 0 names provide 0; file 1 names provide 1 twice, require 0 and
    // a require index the header does not have.
    uint32_t dict[] = {P | 0, P | 1, R | 0, R | 7, P | 1};
    // dx is the first dictionary entry of each file and dnum the number of entries: file 0 uses
    // entry 0, and file 1 uses entries 1 to 4.
    uint32_t dx[] = {0, 1};
    uint32_t dnum[] = {1, 4};
    headerPutStringArray(h, ZOLTAG_BASENAMES, bn, 2);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dn, 2);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, di, 2);
    headerPutUint32(h, ZOLTAG_FILECOLORS, colors, 2);
    headerPutUint32(h, ZOLTAG_DEPENDSDICT, dict, 5);
    headerPutUint32(h, ZOLTAG_FILEDEPENDSX, dx, 2);
    headerPutUint32(h, ZOLTAG_FILEDEPENDSN, dnum, 2);
    // Made without add(), because the file arrays must be in the header before the element reads
    // it.
    zolte te = zolteNew(ts_, h, TR_ADDED, nullptr, nullptr);
    headerFree(h);
    ts_->order.push_back(te);
    ASSERT_NE(zolteFI(te), nullptr);
    EXPECT_EQ(zolfsFC(zolteGetFileStates(te)), 2u);
    // The element's own colour joins those of its files: 1 | 2 is 3.
    EXPECT_EQ(zolteColor(te), 3u);
    struct Want {
        zolTagVal tag;
        std::vector<uint32_t> colors;
        // Provide 1 has two references because file 1 names it twice. Require 0 has one, and the
        // entry for require 7 is passed over because there is no such index.
        std::vector<int32_t> refs;
    } wants[] = {{ZOLTAG_PROVIDENAME, {1, 2}, {1, 2}}, {ZOLTAG_REQUIRENAME, {2}, {1}}};
    for (const Want &w : wants) {
        zolds ds = zolteDS(te, w.tag);
        std::vector<uint32_t> gotColors;
        std::vector<int32_t> gotRefs;
        zoldsInit(ds);
        // Entry 0 is a valid result, so the loop ends on a negative value and not on 0.
        while (zoldsNext(ds) >= 0) {
            gotColors.push_back(zoldsColor(ds));
            gotRefs.push_back(zoldsRefs(ds));
        }
        EXPECT_EQ(gotColors, w.colors) << w.tag;
        EXPECT_EQ(gotRefs, w.refs) << w.tag;
    }
}

// The front end's part: open the package named by the key on the open
// event, close it on the close event.
struct Opener {
    // The events in order of arrival, by which a test can tell that an open was followed by its
    // close.
    std::vector<zolCallbackType> events;
    FD_t fd = nullptr;
    // Makes the callback return no descriptor, as a front end does when it cannot open the
    // package.
    bool refuse = false;
};

// The returned pointer is how the descriptor reaches the element on the open event; for other
// events the result is null. The Opener itself comes in as the data pointer registered with the
// set.
void *openClose(Header, zolCallbackType what, uint64_t, uint64_t, const void *key, void *data) {
    auto *o = static_cast<Opener *>(data);
    // Recorded before anything else, so a refused open appears in the list too.
    o->events.push_back(what);
    if (what == ZOLCALLBACK_INST_OPEN_FILE) {
        if (o->refuse)
            return nullptr;
        o->fd = Fopen(static_cast<const char *>(key), "r.ufdio");
        return o->fd;
    }
    if (what == ZOLCALLBACK_INST_CLOSE_FILE && o->fd) {
        Fclose(o->fd);
        // Cleared so that a test can see the close happened and a second close event cannot close
        // the descriptor twice.
        o->fd = nullptr;
    }
    return nullptr;
}

TEST_F(Te, OpenAndCloseThroughTheProgressCallback) {
    std::string good = host("/foo.zol"), bad = host("/bad.zol");
    // Pipes a JSON description through the test tool to make a small package file with just the
    // tags an element needs.
    sh("echo '{\"package\": {\"header\": {\"region\": 63, \"entries\": ["
       "[1000, \"STRING\", \"foo\"], [1001, \"STRING\", \"1.0\"], [1002, \"STRING\", \"2\"], "
       "[1021, \"STRING\", \"linux\"], [1022, \"STRING\", \"noarch\"], "
       "[1044, \"STRING\", \"foo-1.0-2.src.zol\"]]}}}' | /usr/bin/python3 " ZOL_SOURCE_DIR
       "/tests/tools/hdrblob.py > '" + good + "'");
    // Ten digits are too short and of the wrong form for a package, but the file itself opens
    // without trouble.
    sh("printf 0123456789 > '" + bad + "'");
    // Only the header matters here: no key is looked up.
    zoltsSetVSFlags(ts_, ZOLVSF_NOSIGNATURES);
    Opener o;
    zoltsSetNotifyCallback(ts_, openClose, &o);

    // The key is the path, which the callback passes to Fopen, so the string must live as long as
    // the element is opened.
    zolte te = add(Pkg{}, TR_ADDED, nullptr, good.c_str());
    ASSERT_EQ(zolteOpen(te, ts_, 1), 1);
    Header h = zolteHeader(te);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "foo");
    // zolteHeader hands out a reference of its own, which the caller releases. The element keeps
    // its reference until zolteClose.
    headerFree(h);
    EXPECT_EQ(zolteFd(te), o.fd);
    EXPECT_EQ(zolteClose(te, ts_, 1), 1);
    EXPECT_EQ(zolteFd(te), nullptr);
    EXPECT_EQ(zolteHeader(te), nullptr);
    EXPECT_EQ(o.events, (std::vector<zolCallbackType>{ZOLCALLBACK_INST_OPEN_FILE, ZOLCALLBACK_INST_CLOSE_FILE}));
    EXPECT_EQ(o.fd, nullptr);
    // The verify-skip flags are the set's own again.
    EXPECT_EQ(zoltsVSFlags(ts_), static_cast<zolVSFlags>(ZOLVSF_NOSIGNATURES));

    // A file that is no package leaves the element closed.
    o.events.clear();
    zolte broken = add(Pkg{}, TR_ADDED, nullptr, bad.c_str());
    {
        tsfix::Messages m;
        // The callback did open the file, so after the header fails to read a close event must
        // follow, or the descriptor would leak.
        EXPECT_EQ(zolteOpen(broken, ts_, 0), 0);
    }
    EXPECT_EQ(zolteFd(broken), nullptr);
    EXPECT_EQ(zolteHeader(broken), nullptr);
    EXPECT_EQ(o.events, (std::vector<zolCallbackType>{ZOLCALLBACK_INST_OPEN_FILE, ZOLCALLBACK_INST_CLOSE_FILE}));

    // A package the callback cannot open gives no header and nothing to
    // close.
    o.events.clear();
    o.refuse = true;
    EXPECT_EQ(zolteOpen(te, ts_, 0), 0);
    // Closing an element that was not opened succeeds, but sends no event because there is no
    // descriptor to give back.
    EXPECT_EQ(zolteClose(te, ts_, 0), 1);
    EXPECT_EQ(o.events, (std::vector<zolCallbackType>{ZOLCALLBACK_INST_OPEN_FILE}));
}

// Every case starts from a consistent header and spoils one array. The element must still be
// created, with the affected part missing and an error logged, since trusting such counts would
// mean reading beyond the shorter array.
TEST_F(Te, MalformedCountsAreRefusedNotRead) {
    struct Case {
        const char *what;
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*damage)(Header h);
        zolTagVal refusedDS; // the set that must be missing, or 0
        bool noFiles;        // no file information
    } cases[] = {
        {"fewer require versions than names",
         [](Header h) {
             const char *v[] = {""};
             // The old array is deleted first so that the header holds just the short one: one
             // version for two names.
             headerDel(h, ZOLTAG_REQUIREVERSION);
             headerPutStringArray(h, ZOLTAG_REQUIREVERSION, v, 1);
         },
         ZOLTAG_REQUIRENAME, false},
        {"more provide flags than names",
         [](Header h) {
             // Three flags for a single provide; too many is refused just like too few.
             uint32_t f[] = {0, 0, 0};
             headerDel(h, ZOLTAG_PROVIDEFLAGS);
             headerPutUint32(h, ZOLTAG_PROVIDEFLAGS, f, 3);
         },
         ZOLTAG_PROVIDENAME, false},
        {"directory index beyond the directories",
         [](Header h) {
             // Index 9 is out of range because the header has one directory, with index 0.
             uint32_t di[] = {0, 9};
             headerDel(h, ZOLTAG_DIRINDEXES);
             headerPutUint32(h, ZOLTAG_DIRINDEXES, di, 2);
         },
         0, true},
        {"fewer file colours than files",
         [](Header h) {
             // One colour for two files makes the file information as a whole unusable, not just
             // the colours.
             uint32_t c[] = {1};
             headerDel(h, ZOLTAG_FILECOLORS);
             headerPutUint32(h, ZOLTAG_FILECOLORS, c, 1);
         },
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pkg p;
        p.provides = {"liba"};
        p.requires_ = {"libb", "libc"};
        Header h = makeHeader(p);
        const char *bn[] = {"a", "b"};
        const char *dn[] = {"/usr/lib/"};
        uint32_t di[] = {0, 0};
        uint32_t colors[] = {1, 2};
        headerPutStringArray(h, ZOLTAG_BASENAMES, bn, 2);
        headerPutStringArray(h, ZOLTAG_DIRNAMES, dn, 1);
        headerPutUint32(h, ZOLTAG_DIRINDEXES, di, 2);
        headerPutUint32(h, ZOLTAG_FILECOLORS, colors, 2);
        // The damage must come before zolteNew, which reads and checks the arrays.
        c.damage(h);
        tsfix::Messages m;
        zolte te = zolteNew(ts_, h, TR_ADDED, nullptr, nullptr);
        headerFree(h);
        ASSERT_NE(te, nullptr);
        ts_->order.push_back(te);
        if (c.refusedDS)
            EXPECT_EQ(zolteDS(te, c.refusedDS), nullptr);
        if (c.noFiles)
            EXPECT_EQ(zolteFI(te), nullptr);
        EXPECT_NE(m.text().find("error: "), std::string::npos) << m.text();
    }
}

// An erasure points to its install, and the install keeps a list of its erasures. Freeing either
// end must therefore update the other, or a later walk would follow a pointer to freed memory.
TEST_F(Te, FreeingAnElementLeavesNoPointerToIt) {
    Header h = makeHeader(Pkg{});
    // These three are not put in the set's order, so the test frees each of them itself.
    zolte inst = zolteNew(ts_, h, TR_ADDED, nullptr, nullptr);
    zolte gone = zolteNew(ts_, h, TR_REMOVED, nullptr, nullptr);
    zolte kept = zolteNew(ts_, h, TR_REMOVED, nullptr, nullptr);
    headerFree(h);
    zolteSetDependsOn(gone, inst);
    zolteSetDependsOn(kept, inst);
    zolteFree(gone);
    // The install element no longer reaches the freed erase element.
    EXPECT_EQ(zolteMarkFailed(inst, ts_), 0);
    EXPECT_EQ(zolteFailed(kept), 1);
    // The opposite direction: when the install goes first, the erasure that remains must lose its
    // link.
    zolteFree(inst);
    EXPECT_EQ(zolteDependsOn(kept), nullptr);
    // Pointing elsewhere moves the element between the lists.
    zolte a = add(Pkg{}, TR_ADDED), b = add(Pkg{}, TR_ADDED);
    // The second call has to take kept off a's list as well as add it to b's. If it stayed on
    // both, freeing it would leave one of them with a dangling entry.
    zolteSetDependsOn(kept, a);
    zolteSetDependsOn(kept, b);
    zolteMarkFailed(a, ts_);
    zolteFree(kept); // not in the set: freed here
    // Marking a must not spread to b through the erasure that moved between them.
    EXPECT_EQ(zolteFailed(b), 0);
}

} // namespace
