// Dependency sets: the range comparison from a table of cases (both
// argument orders, epochs and their promotion), EVR parsing, dependency
// texts, sets read from headers (malformed ones refused), the sorted-set
// searches and merges, the built-in zollib features and the problems made
// from dependencies.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../qf/qf_helpers.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zolds.h"
#include "lib/zolps.h"

using namespace qftest;

namespace {

// Lets unique_ptr release a set through zoldsFree. As zolds is itself a pointer type, the alias
// below strips the pointer to get the element type.
struct DsFree {
    void operator()(zolds ds) const { zoldsFree(ds); }
};
using DsPtr = std::unique_ptr<std::remove_pointer_t<zolds>, DsFree>;

struct PsFree {
    void operator()(zolps ps) const { zolpsFree(ps); }
};
using PsPtr = std::unique_ptr<std::remove_pointer_t<zolps>, PsFree>;

// Short names keep the case tables readable; combined they form ranges, such as GT | EQ for ">=".
constexpr uint32_t LT = ZOLSENSE_LESS, GT = ZOLSENSE_GREATER, EQ = ZOLSENSE_EQUAL;

// Gives a set of one entry that is already current, so it can be compared or printed without a
// zoldsNext first. The pointer is null when zoldsSingle refuses the tag.
DsPtr single(zolTagVal tag, const char *n, const char *evr, uint32_t flags) {
    return DsPtr(zoldsSingle(tag, n, evr, flags));
}
DsPtr prov(const char *n, const char *evr, uint32_t flags) {
    return single(ZOLTAG_PROVIDENAME, n, evr, flags);
}
DsPtr req(const char *n, const char *evr, uint32_t flags) {
    return single(ZOLTAG_REQUIRENAME, n, evr, flags);
}

// Lists a whole set in its own order. Each text is copied into a string because the set's cached
// text changes with its index, and the caller's position is put back at the end.
std::vector<std::string> entries(zolds ds) {
    std::vector<std::string> out;
    // Index -1 stands before the first entry, so the first zoldsNext lands on 0; zoldsSetIx
    // returns the index it replaces.
    int save = zoldsSetIx(ds, -1);
    while (zoldsNext(ds) >= 0)
        out.push_back(zoldsDNEVR(ds));
    zoldsSetIx(ds, save);
    return out;
}

// ---------------------------------------------------------------------------

struct CompareCase {
    const char *what;
    const char *aN, *aEVR;
    uint32_t aF;
    const char *bN, *bEVR;
    uint32_t bF;
    // Applied to both sets, since the compare consults the switch of its second argument and each
    // set takes that place once.
    int nopromote;
    int ab, ba; // zoldsCompare(A, B) and zoldsCompare(B, A)
};

TEST(DepCompare, Table) {
    // An epoch decides before the version: 1:1.0 lies below 2:0.1 although 1.0 is the higher
    // version. With promotion the result depends on argument order: for 1:2.0 against 2.0 the
    // first set lends its epoch and both become 1:2.0, a match, but with the arguments swapped the
    // first set has no epoch to lend and the epoch on the other side still makes it newer.
    const CompareCase cases[] = {
        {"different names", "foo", "1.0", EQ, "bar", "1.0", EQ, 1, 0, 0},
        {"names compare byte for byte", "foo", "", 0, "Foo", "", 0, 1, 0, 0},
        {"unversioned requirement", "foo", "1.0", EQ, "foo", "", 0, 1, 1, 1},
        {"flags without EVR", "foo", "1.0", EQ, "foo", "", GT | EQ, 1, 1, 1},
        {"EVR without sense", "foo", "1.0", EQ, "foo", "2.0", 0, 1, 1, 1},
        {"= 1.0 against < 1.0", "foo", "1.0", EQ, "foo", "1.0", LT, 1, 0, 0},
        {"= 1.0 against <= 1.0", "foo", "1.0", EQ, "foo", "1.0", LT | EQ, 1, 1, 1},
        {"= 1.0 against > 1.0", "foo", "1.0", EQ, "foo", "1.0", GT, 1, 0, 0},
        {"= 1.0 against >= 1.0", "foo", "1.0", EQ, "foo", "1.0", GT | EQ, 1, 1, 1},
        {"= 1.0 against = 1.0", "foo", "1.0", EQ, "foo", "1.0", EQ, 1, 1, 1},
        {"= 1.0 against = 1.1", "foo", "1.0", EQ, "foo", "1.1", EQ, 1, 0, 0},
        {"= 1.9 against >= 1.10", "foo", "1.9", EQ, "foo", "1.10", GT | EQ, 1, 0, 0},
        {"= 1.10 against >= 1.9 (numeric segments)", "foo", "1.10", EQ, "foo", "1.9", GT | EQ, 1, 1, 1},
        {">= 1.0 against <= 2.0 (ranges meet)", "foo", "1.0", GT | EQ, "foo", "2.0", LT | EQ, 1, 1, 1},
        {"> 2.0 against < 1.0 (ranges apart)", "foo", "2.0", GT, "foo", "1.0", LT, 1, 0, 0},
        {"< 1.0 against < 2.0 (same direction)", "foo", "1.0", LT, "foo", "2.0", LT, 1, 1, 1},
        {"> 1.0 against > 1.0", "foo", "1.0", GT, "foo", "1.0", GT, 1, 1, 1},
        {"> 1.0 against < 1.0", "foo", "1.0", GT, "foo", "1.0", LT, 1, 0, 0},
        {"releases differ", "foo", "1.0-1", EQ, "foo", "1.0-2", EQ, 1, 0, 0},
        {"release above a lower bound", "foo", "1.0-2", EQ, "foo", "1.0-1", GT | EQ, 1, 1, 1},
        {"a release on one side only", "foo", "1.0-2", EQ, "foo", "1.0", EQ, 1, 1, 1},
        {"an empty release counts as none", "foo", "1.0-", EQ, "foo", "1.0-5", EQ, 1, 1, 1},
        {"epochs on both sides", "foo", "1:1.0", EQ, "foo", "2:0.1", LT, 1, 1, 1},
        {"epochs on both sides, apart", "foo", "2:1.0", EQ, "foo", "1:9.0", LT | EQ, 1, 0, 0},
        {"epoch 0 on one side equals none", "foo", "0:2.0", EQ, "foo", "2.0", EQ, 1, 1, 1},
        {"empty epoch is 0", "foo", ":2.0", EQ, "foo", "2.0", EQ, 1, 1, 1},
        // A positive epoch on one side only: the side that has it is newer,
        // unless the second set was made after "--promoteepoch", which lets
        // the first set's epoch stand for the second as well.
        {"1:2.0 against 2.0", "foo", "1:2.0", EQ, "foo", "2.0", EQ, 1, 0, 0},
        {"1:2.0 against 2.0 promoted", "foo", "1:2.0", EQ, "foo", "2.0", EQ, 0, 1, 0},
        {"1:1.0 against >= 2.0", "foo", "1:1.0", EQ, "foo", "2.0", GT | EQ, 1, 1, 1},
        {"1:1.0 against >= 2.0 promoted", "foo", "1:1.0", EQ, "foo", "2.0", GT | EQ, 0, 0, 1},
        {"a long epoch is still positive", "foo", "000000000000000000000000009:1", EQ, "foo", "5", GT, 1, 1, 1},
    };
    for (const CompareCase &c : cases) {
        // The first operand is a provide and the second a requirement, and the compare works on
        // either order of the two kinds.
        DsPtr a = prov(c.aN, c.aEVR, c.aF);
        DsPtr b = req(c.bN, c.bEVR, c.bF);
        zoldsSetNoPromote(a.get(), c.nopromote);
        zoldsSetNoPromote(b.get(), c.nopromote);
        EXPECT_EQ(zoldsCompare(a.get(), b.get()), c.ab) << c.what << " (A, B)";
        EXPECT_EQ(zoldsCompare(b.get(), a.get()), c.ba) << c.what << " (B, A)";
    }
}

TEST(DepCompare, NoCurrentEntry) {
    DsPtr a = prov("foo", "1.0", EQ), b = req("foo", "", 0);
    // Moves the set before its first entry. An unversioned requirement of the same name would
    // otherwise match, so the 0 below comes from the missing current entry alone.
    zoldsInit(a.get());
    EXPECT_EQ(zoldsCompare(a.get(), b.get()), 0);
    EXPECT_EQ(zoldsCompare(nullptr, b.get()), 0);
}

TEST(DepCompare, SetsRecordTheSwitchWhenMade) {
    // The switch is a global shared with the other tests, so it is lowered just long enough to
    // make one set and then put back.
    int saved = _zolds_nopromote;
    _zolds_nopromote = 0;
    DsPtr later = req("foo", "2.0", EQ);
    _zolds_nopromote = saved;
    // Made with the restored value, which this test expects to be 1, as the setter's return value
    // confirms below.
    DsPtr before = req("foo", "2.0", EQ);
    DsPtr p = prov("foo", "1:2.0", EQ);
    EXPECT_EQ(zoldsNoPromote(later.get()), 0);
    // Both requirements say "= 2.0" and the global has the same value at both compares, so the
    // differing results come from what each set recorded. With promotion 1:2.0 meets 2.0; without
    // it the epoch makes the provide newer.
    EXPECT_EQ(zoldsCompare(p.get(), later.get()), 1);
    EXPECT_EQ(zoldsCompare(p.get(), before.get()), 0);
    // The setter returns the former value, and a null set gives 0.
    EXPECT_EQ(zoldsSetNoPromote(before.get(), 0), 1);
    EXPECT_EQ(zoldsSetNoPromote(nullptr, 1), 0);
}

// A null part is absent and an empty one is present without text. The epoch ends at the first
// colon, provided only digits come before it, so "a:1" is all version and "1:2:3-4" has version
// "2:3". The release starts after the last dash, so "1.0-2-3" splits into "1.0-2" and "3". An
// empty epoch, as in ":1.0", reads as "0".
TEST(DepParseEVR, Table) {
    struct {
        const char *in, *e, *v, *r;
    } cases[] = {
        {"2:1.0-3", "2", "1.0", "3"},   {":1.0", "0", "1.0", nullptr},
        {"1.0", nullptr, "1.0", nullptr}, {"1.0-2-3", nullptr, "1.0-2", "3"},
        {"12", nullptr, "12", nullptr},  {"a:1", nullptr, "a:1", nullptr},
        {"5:", "5", "", nullptr},        {"", nullptr, "", nullptr},
        {"1:2:3-4", "1", "2:3", "4"},    {"-", nullptr, "", ""},
    };
    // Turns null into a visible word, so an absent part compares unequal to an empty one and
    // building the string is never undefined.
    auto s = [](const char *p) { return p ? std::string(p) : std::string("(null)"); };
    for (auto &c : cases) {
        // parseEVR takes a writable buffer, so each case gets its own copy, which stays alive
        // while the three parts are compared.
        std::string buf = c.in;
        // Starting from "x" proves that parseEVR stores all three results, including the null for
        // an absent part.
        const char *e = "x", *v = "x", *r = "x";
        parseEVR(buf.data(), &e, &v, &r);
        EXPECT_EQ(s(e), s(c.e)) << c.in;
        EXPECT_EQ(s(v), s(c.v)) << c.in;
        EXPECT_EQ(s(r), s(c.r)) << c.in;
    }
}

TEST(DepText, DNEVR) {
    // The text is a kind letter, the name, the signs in the order "<", ">", "=", and the version.
    // A missing or empty version leaves no trailing blank, as "P bar" shows, while a version
    // without any comparison bits follows the name after one blank.
    struct {
        zolTagVal tag;
        const char *n, *evr;
        uint32_t f;
        const char *want;
    } cases[] = {
        {ZOLTAG_REQUIRENAME, "foo", "1.0", GT | EQ, "R foo >= 1.0"},
        {ZOLTAG_PROVIDENAME, "bar", "", 0, "P bar"},
        {ZOLTAG_CONFLICTNAME, "baz", "2", LT, "C baz < 2"},
        {ZOLTAG_OBSOLETENAME, "old", "1:2-3", LT | EQ, "O old <= 1:2-3"},
        {ZOLTAG_TRIGGERNAME, "t", "", GT, "T t >"},
        {ZOLTAG_REQUIRENAME, "all", "1", LT | GT | EQ, "R all <>= 1"},
        // The low bit is a comparison bit without a sign of its own.
        {ZOLTAG_REQUIRENAME, "odd", "1.0", 0x1, "R odd  1.0"},
        {ZOLTAG_REQUIRENAME, "v", "1.0", 0, "R v 1.0"},
        {ZOLTAG_REQUIRENAME, "/bin/sh", nullptr, ZOLSENSE_INTERP, "R /bin/sh"},
    };
    for (auto &c : cases) {
        DsPtr ds = single(c.tag, c.n, c.evr, c.f);
        // Stops here if no set was made, since the next call needs one.
        ASSERT_TRUE(ds) << c.want;
        EXPECT_STREQ(zoldsDNEVR(ds.get()), c.want);
    }
    DsPtr ds = req("foo", "1.0", GT | EQ);
    // Unlike the text of zoldsDNEVR, which the set keeps, this string belongs to the caller and
    // has to go through zolFree. The first argument replaces the kind letter, and null leaves the
    // prefix out.
    char *t = zoldsNewDNEVR(nullptr, ds.get());
    EXPECT_STREQ(t, "foo >= 1.0");
    zolFree(t);
    t = zoldsNewDNEVR("Requires:", ds.get());
    EXPECT_STREQ(t, "Requires: foo >= 1.0");
    zolFree(t);
    // ZOLTAG_NAME is not a dependency kind, so no set comes back.
    EXPECT_EQ(zoldsSingle(ZOLTAG_NAME, "x", "", 0), nullptr);
}

// ---------------------------------------------------------------------------

HeaderPtr depHeader() {
    // The package's own version is 2:1.0-3, the same as its provide "pkg", so tests can tell
    // matching by provides from matching by the header's own name only through "virt".
    HeaderPtr h(headerNew());
    putStr(h.get(), ZOLTAG_NAME, "pkg");
    putStr(h.get(), ZOLTAG_VERSION, "1.0");
    putStr(h.get(), ZOLTAG_RELEASE, "3");
    putU32(h.get(), ZOLTAG_EPOCH, {2});
    putU32(h.get(), ZOLTAG_BUILDTIME, {1234567890});
    putStrings(h.get(), ZOLTAG_REQUIRENAME, {"libc", "zollib(PayloadIsBzip2)", "sh"});
    putStrings(h.get(), ZOLTAG_REQUIREVERSION, {"2.3", "3.0.5-1", ""});
    // The second requirement carries comparison flags on purpose: FromHeader expects the feature
    // mark to be added to them when the set is read.
    putU32(h.get(), ZOLTAG_REQUIREFLAGS, {GT | EQ, LT | EQ, ZOLSENSE_INTERP});
    putStrings(h.get(), ZOLTAG_PROVIDENAME, {"pkg", "virt"});
    putStrings(h.get(), ZOLTAG_PROVIDEVERSION, {"2:1.0-3", ""});
    putU32(h.get(), ZOLTAG_PROVIDEFLAGS, {EQ, 0});
    return h;
}

TEST(DepSet, FromHeader) {
    HeaderPtr h = depHeader();
    DsPtr ds(zoldsNew(h.get(), ZOLTAG_REQUIRENAME));
    ASSERT_TRUE(ds);
    EXPECT_EQ(zoldsCount(ds.get()), 3);
    EXPECT_STREQ(zoldsType(ds.get()), "Requires");
    EXPECT_EQ(zoldsBT(ds.get()), 1234567890);
    // A set read from a header starts before its first entry, where there is no text; one made by
    // zoldsSingle starts on its entry.
    EXPECT_EQ(zoldsIx(ds.get()), -1);
    EXPECT_EQ(zoldsDNEVR(ds.get()), nullptr);
    EXPECT_EQ(zoldsNext(ds.get()), 0);
    EXPECT_STREQ(zoldsDNEVR(ds.get()), "R libc >= 2.3");
    // The cached text follows the index.
    EXPECT_EQ(zoldsSetIx(ds.get(), 2), 0);
    EXPECT_STREQ(zoldsDNEVR(ds.get()), "R sh");
    // A requirement named like a library feature is marked as one.
    zoldsSetIx(ds.get(), 1);
    // The header stored just "<=" here, so the extra bit was set while reading.
    EXPECT_EQ(zoldsFlags(ds.get()), LT | EQ | ZOLSENSE_ZOLLIB);
    EXPECT_EQ(zoldsNext(ds.get()), 2);
    // Running off the end returns -1 and also moves the index back before the first entry, so a
    // further walk starts over.
    EXPECT_EQ(zoldsNext(ds.get()), -1);
    EXPECT_EQ(zoldsIx(ds.get()), -1);
    // Any index can be set, even one past the three entries. Reading there has to give null or 0,
    // and stepping on has to end the walk instead of counting further.
    zoldsSetIx(ds.get(), 7);
    EXPECT_EQ(zoldsN(ds.get()), nullptr);
    EXPECT_EQ(zoldsFlags(ds.get()), 0u);
    EXPECT_EQ(zoldsNext(ds.get()), -1);
    // Adding one to INT_MAX would overflow, so the range has to be checked before the index is
    // stepped.
    zoldsSetIx(ds.get(), INT_MAX);
    EXPECT_EQ(zoldsNext(ds.get()), -1);
    // A far negative index must end the walk too: stepping it would give another negative index,
    // before the start of the arrays.
    zoldsSetIx(ds.get(), INT_MIN);
    EXPECT_EQ(zoldsNext(ds.get()), -1);
    EXPECT_EQ(zoldsIx(ds.get()), -1);

    // Colours and file references: one zeroed slot per entry.
    zoldsSetIx(ds.get(), 0);
    // The setters return the former value, which is 0 for a slot that was never written.
    EXPECT_EQ(zoldsSetColor(ds.get(), 2), 0u);
    EXPECT_EQ(zoldsColor(ds.get()), 2u);
    EXPECT_EQ(zoldsSetRefs(ds.get(), 5), 0);
    EXPECT_EQ(zoldsRefs(ds.get()), 5);
    // A set from zoldsSingle has no colour slots, so the value is dropped and reading it still
    // gives 0.
    DsPtr one = req("x", "", 0);
    EXPECT_EQ(zoldsSetColor(one.get(), 1), 0u);
    EXPECT_EQ(zoldsColor(one.get()), 0u);

    // Null covers both reasons for having no set: a kind the header lacks, and a tag that is not a
    // dependency kind.
    EXPECT_EQ(zoldsNew(h.get(), ZOLTAG_CONFLICTNAME), nullptr);
    EXPECT_EQ(zoldsNew(h.get(), ZOLTAG_NAME), nullptr);

    // Builds the entry from the header's name, epoch, version and release, not from its provides.
    DsPtr self(zoldsThis(h.get(), ZOLTAG_PROVIDENAME, EQ));
    EXPECT_STREQ(zoldsDNEVR(self.get()), "P pkg = 2:1.0-3");
}

TEST(DepSet, ZollibMarkOnlyOnRequirementsWithFlags) {
    HeaderPtr h(headerNew());
    putStrings(h.get(), ZOLTAG_PROVIDENAME, {"zollib(Thing)"});
    // The provide has a flags array but is the wrong kind, and the requirement is the right kind
    // but has no flags array to hold the mark. Both therefore read 0.
    putU32(h.get(), ZOLTAG_PROVIDEFLAGS, {0});
    putStrings(h.get(), ZOLTAG_REQUIRENAME, {"zollib(Thing)"});
    DsPtr p(zoldsNew(h.get(), ZOLTAG_PROVIDENAME)), r(zoldsNew(h.get(), ZOLTAG_REQUIRENAME));
    zoldsNext(p.get());
    zoldsNext(r.get());
    EXPECT_EQ(zoldsFlags(p.get()), 0u);
    EXPECT_EQ(zoldsFlags(r.get()), 0u);
}

TEST(DepSet, FromPythonWrittenBlob) {
    // The entries give the tags by number, with the flags listed last. Flag word 8 reads as "="
    // and 12, which is 8 | 4, as ">=".
    HeaderPtr h = loadBlob(R"({"region": 63, "entries": [
        [1000, "STRING", "p"],
        [1049, "STRING_ARRAY", ["a", "b"]],
        [1050, "STRING_ARRAY", ["1", "2"]],
        [1048, "INT32", [8, 12]]]})");
    ASSERT_TRUE(h);
    DsPtr ds(zoldsNew(h.get(), ZOLTAG_REQUIRENAME));
    EXPECT_EQ(entries(ds.get()), (std::vector<std::string>{"R a = 1", "R b >= 2"}));
    EXPECT_EQ(zoldsHeaderCheck(h.get()), 1);
}

// Counts and types come from the package: a kind whose arrays disagree is
// refused, for every kind, never read past an array's end.
TEST(DepSet, MalformedKindsRefused) {
    struct Bad {
        const char *what;
        // The tags arrive as parameters in the order name, version, flags, so each of the six
        // recipes runs for all five kinds, 30 headers in all.
        std::function<void(Header, zolTagVal, zolTagVal, zolTagVal)> build;
    } cases[] = {
        {"fewer versions than names",
         [](Header h, zolTagVal n, zolTagVal v, zolTagVal f) {
             // Flags agree with the names here, which leaves the short version array as the sole
             // reason for the refusal.
             putStrings(h, n, {"a", "b"});
             putStrings(h, v, {"1"});
             putU32(h, f, {8, 8});
         }},
        {"more versions than names",
         [](Header h, zolTagVal n, zolTagVal v, zolTagVal) {
             putStrings(h, n, {"a"});
             putStrings(h, v, {"1", "2"});
         }},
        {"fewer flags than names",
         [](Header h, zolTagVal n, zolTagVal v, zolTagVal f) {
             putStrings(h, n, {"a", "b", "c"});
             putStrings(h, v, {"1", "2", "3"});
             putU32(h, f, {8});
         }},
        {"flags of the wrong type",
         [](Header h, zolTagVal n, zolTagVal, zolTagVal f) {
             // No versions are stored, which is allowed, so the refusal can only come from the
             // 16-bit flags.
             putStrings(h, n, {"a"});
             putRaw(h, f, Value::num(ZOLTYPE_INT16, {8}));
         }},
        {"versions as one string",
         [](Header h, zolTagVal n, zolTagVal v, zolTagVal) {
             // A lone string and an array of one string both count 1, so comparing counts would
             // miss this; the type has to be checked as well.
             putStrings(h, n, {"a"});
             putStr(h, v, "1");
         }},
        {"names as numbers",
         [](Header h, zolTagVal n, zolTagVal, zolTagVal) { putU32(h, n, {1}); }},
    };
    const zolTagVal kinds[][3] = {
        {ZOLTAG_PROVIDENAME, ZOLTAG_PROVIDEVERSION, ZOLTAG_PROVIDEFLAGS},
        {ZOLTAG_REQUIRENAME, ZOLTAG_REQUIREVERSION, ZOLTAG_REQUIREFLAGS},
        {ZOLTAG_CONFLICTNAME, ZOLTAG_CONFLICTVERSION, ZOLTAG_CONFLICTFLAGS},
        {ZOLTAG_TRIGGERNAME, ZOLTAG_TRIGGERVERSION, ZOLTAG_TRIGGERFLAGS},
        {ZOLTAG_OBSOLETENAME, ZOLTAG_OBSOLETEVERSION, ZOLTAG_OBSOLETEFLAGS},
    };
    for (const Bad &c : cases) {
        for (auto &k : kinds) {
            HeaderPtr h(headerNew());
            // The error message names the package, and the search for "package bad" below depends
            // on it.
            putStr(h.get(), ZOLTAG_NAME, "bad");
            c.build(h.get(), k[0], k[1], k[2]);
            // Both the read and the whole-header check run inside the capture, so the text found
            // below may come from either of them.
            testing::internal::CaptureStderr();
            zolds ds = zoldsNew(h.get(), k[0]);
            int ok = zoldsHeaderCheck(h.get());
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(ds, nullptr) << c.what << " tag " << k[0];
            // EXPECT_EQ lets the test go on, so a set returned by mistake is still released; in
            // the passing case this frees null.
            zoldsFree(ds);
            EXPECT_EQ(ok, 0) << c.what << " tag " << k[0];
            EXPECT_NE(err.find("error: package bad"), std::string::npos) << err;
        }
    }
    // Names alone (no versions, no flags) are well formed.
    HeaderPtr h(headerNew());
    putStrings(h.get(), ZOLTAG_REQUIRENAME, {"a", "b"});
    EXPECT_EQ(zoldsHeaderCheck(h.get()), 1);
    DsPtr ds(zoldsNew(h.get(), ZOLTAG_REQUIRENAME));
    EXPECT_EQ(entries(ds.get()), (std::vector<std::string>{"R a", "R b"}));
}

// ---------------------------------------------------------------------------

TEST(DepSorted, MergeFindSearch) {
    // Merging into a null target creates the set. The pointer goes in by address because a merge
    // may change it, so a DsPtr takes it over only after the last merge.
    zolds target = nullptr;
    const struct {
        const char *n, *evr;
        uint32_t f;
    } adds[] = {
        {"m", "1", EQ}, {"b", "2", GT | EQ}, {"m", "0", LT}, {"b", "2", GT | EQ}, {"z", "", 0}, {"b", "1", EQ},
    };
    // Six adds leave five entries because "b >= 2" comes twice. Entries are sorted by name first,
    // and within a name 1 comes before 2 and 0 before 1.
    for (auto &a : adds) {
        DsPtr one = prov(a.n, a.evr, a.f);
        EXPECT_EQ(zoldsMerge(&target, one.get()), 0);
    }
    DsPtr t(target);
    EXPECT_EQ(entries(t.get()),
              (std::vector<std::string>{"P b = 1", "P b >= 2", "P m < 0", "P m = 1", "P z"}));
    // Merging a set into itself (or again) adds nothing.
    DsPtr copy(nullptr);
    // A plain pointer again, as zoldsMerge needs its address; the smart pointer adopts it after
    // both merges.
    zolds c = nullptr;
    zoldsMerge(&c, t.get());
    zoldsMerge(&c, t.get());
    copy.reset(c);
    EXPECT_EQ(entries(copy.get()), entries(t.get()));

    DsPtr probe = prov("m", "1", EQ);
    // The sorted positions are 0 "b = 1", 1 "b >= 2", 2 "m < 0", 3 "m = 1" and 4 "z", so this
    // exact entry is at 3. An entry that is not in the set gives -1.
    EXPECT_EQ(zoldsFind(t.get(), probe.get()), 3);
    DsPtr absent = prov("c", "", 0);
    EXPECT_EQ(zoldsFind(t.get(), absent.get()), -1);

    // Range search: the first entry of the name whose range overlaps.
    DsPtr need = req("b", "1.5", GT);
    EXPECT_EQ(zoldsSearch(t.get(), need.get()), 1);
    EXPECT_EQ(zoldsIx(t.get()), 1);
    // Puts the index somewhere other than the last hit, so that the check after the failed search
    // shows it was restored.
    zoldsSetIx(t.get(), 4);
    // "< 0.5" lies below both "b" entries, so the name is found but no range overlaps.
    DsPtr none = req("b", "0.5", LT);
    EXPECT_EQ(zoldsSearch(t.get(), none.get()), -1);
    EXPECT_EQ(zoldsIx(t.get()), 4); // restored
    DsPtr other = req("q", "", 0);
    EXPECT_EQ(zoldsSearch(t.get(), other.get()), -1);

    EXPECT_EQ(zoldsMerge(nullptr, probe.get()), -1);
    zolds empty = nullptr;
    EXPECT_EQ(zoldsMerge(&empty, nullptr), -1);
}

// Flags are ordered as unsigned words: a difference of two flag words
// does not fit an int, and ordering by it would put entries out of order
// and lose them to the binary search.
TEST(DepSorted, FlagsOrderedThreeWay) {
    // Given out of order, and one word has the top bit set, which would be negative as a signed
    // int and sort first.
    const uint32_t flags[] = {ZOLSENSE_UNORDERED | EQ, EQ, 0x80000000u | EQ, ZOLSENSE_PREREQ | EQ};
    zolds target = nullptr;
    for (uint32_t f : flags) {
        DsPtr one = prov("same", "1", f);
        zoldsMerge(&target, one.get());
    }
    DsPtr t(target);
    ASSERT_EQ(zoldsCount(t.get()), 4);
    // Zero is a valid starting bound because each word contains EQ and so is greater than 0. The
    // strict comparison also rules out duplicates.
    uint32_t last = 0;
    for (zoldsInit(t.get()); zoldsNext(t.get()) >= 0;) {
        EXPECT_GT(zoldsFlags(t.get()), last);
        last = zoldsFlags(t.get());
    }
    // A binary search finds an entry only if it orders words the same way as the merge did, so
    // each word is looked up once more.
    for (uint32_t f : flags) {
        DsPtr one = prov("same", "1", f);
        EXPECT_GE(zoldsFind(t.get(), one.get()), 0) << std::hex << f;
    }
}

TEST(DepSorted, MergeOfSetWithoutVersions) {
    HeaderPtr h(headerNew());
    // Names only, in reverse order: the merge has to cope with a source that has no version or
    // flags arrays and still sort what it adds.
    putStrings(h.get(), ZOLTAG_PROVIDENAME, {"y", "x"});
    DsPtr src(zoldsNew(h.get(), ZOLTAG_PROVIDENAME));
    zolds target = nullptr;
    EXPECT_EQ(zoldsMerge(&target, src.get()), 0);
    DsPtr t(target);
    EXPECT_EQ(entries(t.get()), (std::vector<std::string>{"P x", "P y"}));
}

// ---------------------------------------------------------------------------

TEST(DepZollib, BuiltInFeatures) {
    zolds ds = nullptr;
    // A null table selects the built-in features; the caller owns the set that is made.
    EXPECT_EQ(zoldsZollib(&ds, nullptr), 0);
    DsPtr t(ds);
    std::vector<std::string> want = {
        "P zollib(CompressedFileNames) = 3.0.4-1",    "P zollib(ConcurrentAccess) = 4.1-1",
        "P zollib(ExplicitPackageProvide) = 4.0-1",   "P zollib(FileDigests) = 4.6.0-1",
        "P zollib(HeaderLoadSortsTags) = 4.0.1-1",    "P zollib(PartialHardlinkSets) = 4.0.4-1",
        "P zollib(PayloadFilesHavePrefix) = 4.0-1",   "P zollib(PayloadIsBzip2) = 3.0.5-1",
        "P zollib(ScriptletInterpreterArgs) = 4.0.3-1", "P zollib(VersionedDependencies) = 3.0.3-1",
    };
    EXPECT_EQ(entries(t.get()), want);
    zoldsSetIx(t.get(), 0);
    // The feature mark is set per table entry: the first one has it, the second has a plain "=".
    EXPECT_EQ(zoldsFlags(t.get()), ZOLSENSE_ZOLLIB | EQ);
    zoldsSetIx(t.get(), 1);
    EXPECT_EQ(zoldsFlags(t.get()), (uint32_t)EQ);
    // Merging the table again adds nothing.
    zolds again = t.release();
    zoldsZollib(&again, nullptr);
    t.reset(again);
    EXPECT_EQ(zoldsCount(t.get()), 10);

    // "<= 3.0.5-1" includes the provided version 3.0.5-1, so it is found, while ">= 9" below lies
    // above it and is not.
    DsPtr ok = req("zollib(PayloadIsBzip2)", "3.0.5-1", LT | EQ | ZOLSENSE_ZOLLIB);
    EXPECT_GE(zoldsSearch(t.get(), ok.get()), 0);
    DsPtr tooNew = req("zollib(PayloadIsBzip2)", "9", GT | EQ | ZOLSENSE_ZOLLIB);
    EXPECT_EQ(zoldsSearch(t.get(), tooNew.get()), -1);

    // A table ends at the entry with a null name. Passing one of your own replaces the built-in
    // features instead of adding to them.
    const zollibProvides_s mine[] = {{"zollib(Own)", "1", EQ, "own"}, {nullptr, nullptr, 0, nullptr}};
    zolds own = nullptr;
    zoldsZollib(&own, mine);
    DsPtr o(own);
    EXPECT_EQ(entries(o.get()), (std::vector<std::string>{"P zollib(Own) = 1"}));
}

TEST(DepZollib, ShowRCLines) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    zoldsShowRCFeatures(fp);
    // The memory stream sets buf and len when it is flushed or closed, so the text can be read
    // only after this. The buffer then belongs to the test and is released with free.
    fclose(fp);
    EXPECT_STREQ(buf, "    zollib(CompressedFileNames) = 3.0.4-1\n"
                      "    zollib(ConcurrentAccess) = 4.1-1\n"
                      "    zollib(ExplicitPackageProvide) = 4.0-1\n"
                      "    zollib(FileDigests) = 4.6.0-1\n"
                      "    zollib(HeaderLoadSortsTags) = 4.0.1-1\n"
                      "    zollib(PartialHardlinkSets) = 4.0.4-1\n"
                      "    zollib(PayloadFilesHavePrefix) = 4.0-1\n"
                      "    zollib(PayloadIsBzip2) = 3.0.5-1\n"
                      "    zollib(ScriptletInterpreterArgs) = 4.0.3-1\n"
                      "    zollib(VersionedDependencies) = 3.0.3-1\n");
    free(buf);
}

// ---------------------------------------------------------------------------

TEST(DepMatch, HeaderProvidesAndOwnVersion) {
    HeaderPtr h = depHeader();
    struct {
        const char *n, *evr;
        uint32_t f;
        // any is the result of matching against the header's provides, nvr that of matching its
        // own name and version.
        int any, nvr;
    } cases[] = {
        {"pkg", "", 0, 1, 1},             // no range: always
        {"pkg", "2:1.0-3", EQ, 1, 1},
        {"pkg", "2:1.0", GT | EQ, 1, 1},
        {"pkg", "2:1.0-4", GT | EQ, 0, 0},
        {"pkg", "1.0", EQ, 0, 0},         // the provide's epoch makes it newer
        {"pkg", "3:0", LT, 1, 1},
        {"virt", "5", GT, 1, 0},          // an unversioned provide of that name
        {"other", "1", EQ, 0, 0},
    };
    for (auto &c : cases) {
        DsPtr r = req(c.n, c.evr, c.f);
        // Passes the global on, so the "1.0" case relies on promotion being off.
        EXPECT_EQ(zoldsAnyMatchesDep(h.get(), r.get(), _zolds_nopromote), c.any) << c.n << " " << c.evr;
        EXPECT_EQ(zoldsNVRMatchesDep(h.get(), r.get(), _zolds_nopromote), c.nvr) << c.n << " " << c.evr;
    }
    HeaderPtr bare(headerNew());
    putStr(bare.get(), ZOLTAG_NAME, "bare");
    DsPtr r = req("bare", "1", EQ);
    // A header's own name is not a provide by itself: without a provides array there is nothing to
    // match, although the names agree.
    EXPECT_EQ(zoldsAnyMatchesDep(bare.get(), r.get(), 1), 0);
    putStrings(bare.get(), ZOLTAG_PROVIDENAME, {"bare"});
    EXPECT_EQ(zoldsAnyMatchesDep(bare.get(), r.get(), 1), 1); // provides without versions
}

// ---------------------------------------------------------------------------

TEST(DepProblem, RecordsRequirementsAndConflicts) {
    PsPtr ps(zolpsCreate());
    DsPtr r = req("libfoo", "2", GT | EQ);
    DsPtr c = single(ZOLTAG_CONFLICTNAME, "evil", "", 0);
    int key = 0;
    // The keys form a list ended by null, and its first one is attached to the problem.
    const void *keys[] = {&key, nullptr};
    // The last argument comes back as the problem's number, 1 here. The next call passes 0, and
    // its text then says "(installed)".
    zoldsProblem(ps.get(), "app-1-1.i386", r.get(), keys, 1);
    zoldsProblem(ps.get(), "old-1-1.i386", c.get(), nullptr, 0);
    // Without a problem set there is nowhere to record anything; the count of 2 below shows that
    // this call added nothing.
    zoldsProblem(nullptr, "x", r.get(), nullptr, 1);
    ASSERT_EQ(zolpsNumProblems(ps.get()), 2);

    // A new iterator stands before the first problem, so it has to be stepped once before a
    // problem is fetched.
    zolpsi psi = zolpsInitIterator(ps.get());
    zolpsNextIterator(psi);
    zolProblem p = zolpsGetProblem(psi);
    EXPECT_EQ(zolProblemGetType(p), ZOLPROB_REQUIRES);
    // The problem keeps the dependency text with its kind letter; the readable message below
    // leaves it out.
    EXPECT_STREQ(zolProblemGetAltNEVR(p), "R libfoo >= 2");
    EXPECT_EQ(zolProblemKey(p), &key);
    EXPECT_EQ(zolProblemGetNumber(p), 1u);
    // The message is allocated for the caller and goes back through zolFree.
    char *s = zolProblemString(p);
    EXPECT_STREQ(s, "libfoo >= 2 is needed by app-1-1.i386");
    zolFree(s);
    zolpsNextIterator(psi);
    p = zolpsGetProblem(psi);
    EXPECT_EQ(zolProblemGetType(p), ZOLPROB_CONFLICT);
    EXPECT_EQ(zolProblemKey(p), nullptr);
    s = zolProblemString(p);
    EXPECT_STREQ(s, "evil conflicts with (installed) old-1-1.i386");
    zolFree(s);
    zolpsFreeIterator(psi);
}

TEST(DepDebug, TracesAndDecisionLines) {
    int saved = _zolds_debug;
    // A negative value turns on the trace of links, frees and steps. The old value is restored
    // before the next part, which would otherwise add trace lines to its own capture.
    _zolds_debug = -1;
    testing::internal::CaptureStderr();
    zolds ds = zoldsSingle(ZOLTAG_PROVIDENAME, "foo", "1", EQ);
    // Takes a second reference. The first zoldsFree then only drops the count from 2, leaving the
    // set valid for the two calls after it, and the second one releases it.
    zoldsLink(ds, "test");
    zoldsFree(ds);
    zoldsInit(ds);
    zoldsNext(ds);
    zoldsFree(ds);
    std::string err = testing::internal::GetCapturedStderr();
    _zolds_debug = saved;
    char p[32];
    // Trace lines contain the set's address, so the expected text is built from the same pointer
    // at run time.
    snprintf(p, sizeof(p), "%p", (void *)ds);
    std::string P = p;
    EXPECT_EQ(err, "--> ds " + P + " ++ 1 Provides\n" +
                       "--> ds " + P + " ++ 2 test\n" +
                       "--> ds " + P + " -- 2 Provides\n" +
                       "*** ds " + P + "\tProvides[0]: ?DNEVR?\n" +
                       "*** ds " + P + "\tProvides[1]\n");

    // Debug messages are dropped unless the mask lets them through. The call returns the old mask,
    // which is put back once the lines are captured.
    uint32_t mask = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    DsPtr r = req("libfoo", "2", GT | EQ);
    testing::internal::CaptureStderr();
    // The last argument is a result code: nonzero prints NO and 0 prints YES. A null remark leaves
    // just the blank after the word.
    zoldsNotify(r.get(), "(cached)", 1);
    zoldsNotify(r.get(), nullptr, 0);
    err = testing::internal::GetCapturedStderr();
    zollogSetMask(mask);
    // The dependency text is padded to 45 columns; "libfoo >= 2" has 11 characters, so 34 blanks
    // follow.
    std::string pad(45 - strlen("libfoo >= 2"), ' ');
    EXPECT_EQ(err, "D:  Requires: libfoo >= 2" + pad + " NO  (cached)\n" +
                       "D:  Requires: libfoo >= 2" + pad + " YES \n");
}

} // namespace
