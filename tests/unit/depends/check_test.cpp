// The dependency check: built-in features, packages being added,
// installed packages that stay, erasures under staying requirers,
// conflicts both ways, colours, the solver callback and repeated checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zollog.h"
#include "lib/depends.h"
#include "lib/zolds.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"
#include "tests/unit/depends/depfixture.h"

namespace {

using depfix::Texts;

class Check : public depfix::Set {};

// One row: packages are installed, others added, some of the installed ones erased, and the check
// must then report exactly these texts in this order. An empty list means that everything is
// resolved.
struct CheckCase {
    const char *what;
    std::vector<std::string> installed;
    std::vector<std::string> added;
    std::vector<std::string> erased; // names of installed packages
    Texts problems;
};

// The requirement flag of the built-in features, with "<=".
const std::string kZollibLE = std::to_string(0x1000000 | 0xa);

TEST_F(Check, Table) {
    // "(installed)" in a text marks a dependency of a package in the database; the others belong
    // to packages being added. In the row with /usr/bin/x both kinds appear, the added z before
    // the installed y. The last two rows differ in one package: a alone provides the api it
    // conflicts with and has no problem, but b providing it too makes one.
    const std::vector<CheckCase> cases = {
        {"a built-in feature in the table",
         {},
         {"Pkg('a', requires=[('zollib(PayloadIsBzip2)', " + kZollibLE + ", '3.0.5-1')])"},
         {},
         {}},
        {"a built-in feature outside the table",
         {},
         {"Pkg('a', requires=[('zollib(NoSuchThing)', " + kZollibLE + ", '1')])"},
         {},
         {"zollib(NoSuchThing) <= 1 is needed by a-1.0-1.i386"}},
        {"an added provider", {}, {"Pkg('a', requires=[('b', '>=', '2')])", "Pkg('b', '2')"}, {}, {}},
        {"an added provider too old",
         {},
         {"Pkg('a', requires=[('b', '>=', '2')])", "Pkg('b', '1')"},
         {},
         {"b >= 2 is needed by a-1.0-1.i386"}},
        {"an installed provider", {"Pkg('b', '2')"}, {"Pkg('a', requires=[('b', '', '')])"}, {}, {}},
        {"an installed file", {"Pkg('sh', files=[File('/bin/sh', 'x')])"},
         {"Pkg('a', requires=[('/bin/sh', '', '')])"}, {}, {}},
        {"a provider erased under a staying requirer",
         {"Pkg('foo', provides=[('libfoo', '', '')])", "Pkg('bar', requires=[('libfoo', '', '')])"},
         {},
         {"foo"},
         {"libfoo is needed by (installed) bar-1.0-1.i386"}},
        {"both erased",
         {"Pkg('foo', provides=[('libfoo', '', '')])", "Pkg('bar', requires=[('libfoo', '', '')])"},
         {},
         {"foo", "bar"},
         {}},
        {"a file owned by a package being erased",
         {"Pkg('x', files=[File('/usr/bin/x', 'x')])", "Pkg('y', requires=[('/usr/bin/x', '', '')])"},
         {"Pkg('z', requires=[('/usr/bin/x', '', '')])"},
         {"x"},
         {"/usr/bin/x is needed by z-1.0-1.i386", "/usr/bin/x is needed by (installed) y-1.0-1.i386"}},
        {"an erased provider replaced by an added one",
         {"Pkg('foo', provides=[('libfoo', '', '')])", "Pkg('bar', requires=[('libfoo', '', '')])"},
         {"Pkg('foo2', provides=[('libfoo', '', '')])"},
         {"foo"},
         {}},
        {"an added package conflicting with an installed one",
         {"Pkg('foo')"},
         {"Pkg('a', conflicts=[('foo', '', '')])"},
         {},
         {"foo conflicts with a-1.0-1.i386"}},
        {"an installed package conflicting with an added one",
         {"Pkg('old', conflicts=[('shiny', '<', '2')])"},
         {"Pkg('shiny', '1')"},
         {},
         {"shiny < 2 conflicts with (installed) old-1.0-1.i386"}},
        {"a conflict with an erased package",
         {"Pkg('foo')"},
         {"Pkg('a', conflicts=[('foo', '', '')])"},
         {"foo"},
         {}},
        {"a package does not conflict with itself",
         {},
         {"Pkg('a', provides=[('api', '=', '1')], conflicts=[('api', '', '')])"},
         {},
         {}},
        {"but with another provider",
         {},
         {"Pkg('a', provides=[('api', '=', '1')], conflicts=[('api', '', '')])",
          "Pkg('b', provides=[('api', '=', '2')])"},
         {},
         {"api conflicts with a-1.0-1.i386"}},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.what);
        zoltsEmpty(ts_);
        // Closed before the files are removed, then opened anew by install, so no record of the
        // last row can satisfy a dependency of this one.
        zoltsCloseDB(ts_);
        sh("rm -rf '" + host("/var") + "'");
        install(c.installed);
        for (const std::string &p : c.added)
            ASSERT_EQ(add(p), 0);
        // erase looks the names up in the database, so it has to follow install.
        for (const std::string &n : c.erased)
            erase(n.c_str());
        // The return value tells whether the check could run, not whether it found problems: rows
        // that expect problems also get 0.
        ASSERT_EQ(zoltsCheck(ts_), 0);
        EXPECT_EQ(problems(), c.problems);
    }
}

TEST_F(Check, ErasedRequirementsAreProblemsOfNumberZero) {
    install({"Pkg('foo', provides=[('libfoo', '', '')])", "Pkg('bar', requires=[('libfoo', '', '')])"});
    add("Pkg('a', requires=[('nothing', '', '')])");
    erase("foo");
    ASSERT_EQ(zoltsCheck(ts_), 0);
    // The caller frees both the problem set and its iterator, the iterator first.
    zolps ps = zoltsProblems(ts_);
    zolpsi psi = zolpsInitIterator(ps);
    std::vector<std::pair<int, uint64_t>> got;
    while (zolpsNextIterator(psi) >= 0) {
        zolProblem p = zolpsGetProblem(psi);
        got.emplace_back(zolProblemGetType(p), zolProblemGetNumber(p));
    }
    zolpsFreeIterator(psi);
    zolpsFree(ps);
    // The number tells the two kinds apart: 1 for the requirement of the added a, 0 for that of
    // the installed bar, which loses libfoo with foo.
    EXPECT_EQ(got, (std::vector<std::pair<int, uint64_t>>{{ZOLPROB_REQUIRES, 1}, {ZOLPROB_REQUIRES, 0}}));
}

TEST_F(Check, RequirementsOfAnotherColourAreNotChecked) {
    add("Pkg('a', requires=[('lib32', '', ''), ('lib64', '', '')])");
    zolte te = zoltsElement(ts_, 0);
    // This is the element's own dependency set, so the colours written here are what the check
    // reads. zoldsSetIx selects the entry that zoldsSetColor then changes.
    zolds reqs = zolteDS(te, ZOLTAG_REQUIRENAME);
    zoldsSetIx(reqs, 0);
    zoldsSetColor(reqs, 1);
    zoldsSetIx(reqs, 1);
    zoldsSetColor(reqs, 2);
    // With colour 1 the first entry is checked (1 & 1 = 1) and the second passed over (2 & 1 = 0),
    // so the absence of lib64 goes unreported.
    zoltsSetColor(ts_, 1);
    ASSERT_EQ(zoltsCheck(ts_), 0);
    EXPECT_EQ(problems(), (Texts{"lib32 is needed by a-1.0-1.i386"}));
}

struct Solver {
    int answer;
    int calls = 0;
};

int solve(zolts, zolds, const void *data) {
    // The callback type passes its data as const, but the counter has to change. The cast is
    // allowed because the Solver objects in the test are not const themselves.
    auto *s = static_cast<Solver *>(const_cast<void *>(data));
    s->calls++;
    return s->answer;
}

TEST_F(Check, TheSolverCallback) {
    struct SolverCase {
        int answer;
        int calls;
        Texts problems;
    };
    // An answer of 0 counts the dependency as resolved; -1 and 1 leave it a problem. In all three
    // rows the solver is asked once, although two packages need the same thing.
    for (const SolverCase &c : std::vector<SolverCase>{
             {0, 1, {}},
             {-1, 1, {"missing is needed by a-1.0-1.i386"}},
             {1, 1, {"missing is needed by a-1.0-1.i386"}},
         }) {
        SCOPED_TRACE(c.answer);
        zoltsEmpty(ts_);
        // The set holds a pointer to this local, so it is registered again in each round, before
        // the check that uses it.
        Solver s{c.answer};
        zoltsSetSolveCallback(ts_, solve, &s);
        add("Pkg('a', requires=[('missing', '', '')])");
        // The decision is kept: a second requirer asks nobody.
        add("Pkg('b', requires=[('missing', '', '')])");
        ASSERT_EQ(zoltsCheck(ts_), 0);
        EXPECT_EQ(s.calls, c.calls);
        // The kept decision applies to b as well: after 0 neither package has a problem, after -1
        // or 1 both have one, a's first.
        Texts want = c.problems;
        if (!want.empty())
            want.push_back("missing is needed by b-1.0-1.i386");
        EXPECT_EQ(problems(), want);
    }
    // No suggestions asked for: the solver is not called.
    zoltsEmpty(ts_);
    // This solver would answer 0 and so resolve the dependency; the one problem left at the end
    // confirms that it was not asked.
    Solver s{0};
    zoltsSetSolveCallback(ts_, solve, &s);
    zoltsSetFlags(ts_, ZOLTRANS_FLAG_NOSUGGEST);
    add("Pkg('a', requires=[('missing', '', '')])");
    ASSERT_EQ(zoltsCheck(ts_), 0);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(problems().size(), 1u);
}

// A solver that adds one package the first time it is asked and then
// asks for a second look.
struct AddingSolver {
    // Owned by the test, which frees it after the check.
    Header h;
    int calls = 0;
};

int addAndRetry(zolts ts, zolds, const void *data) {
    auto *s = static_cast<AddingSolver *>(const_cast<void *>(data));
    // The count is compared before it is raised, so the first call adds the package and later ones
    // just return -1. The set thus grows while zoltsCheck is still running on it.
    if (s->calls++ == 0)
        zoltsAddInstallElement(ts, s->h, nullptr, ZOLTS_ADD_INSTALL, nullptr);
    return -1;
}

TEST_F(Check, AConflictMetOnASecondLookIsNotKeptForItsProvider) {
    // b provides and conflicts with api, as a package replacing others
    // does: a's conflict is met by b, b's own is not.
    AddingSolver s{depfix::header("Pkg('b', provides=[('api', '', '')], conflicts=[('api', '', '')])")};
    zoltsSetSolveCallback(ts_, addAndRetry, &s);
    add("Pkg('a', conflicts=[('api', '', '')])");
    // At first nothing provides api. The solver adds b, the second look finds it, and a has its
    // conflict. Then b's own conflict is checked, with b as the sole provider, so it is none. If
    // the result found for a were reused for b, a second line would appear.
    ASSERT_EQ(zoltsCheck(ts_), 0);
    EXPECT_EQ(problems(), (Texts{"api conflicts with a-1.0-1.i386"}));
    headerFree(s.h);
}

TEST_F(Check, RunningTwiceGivesTheSameProblems) {
    install({"Pkg('foo', provides=[('libfoo', '', '')])", "Pkg('bar', requires=[('libfoo', '', '')])"});
    add("Pkg('a', requires=[('nothing', '', '')])");
    erase("foo");
    ASSERT_EQ(zoltsCheck(ts_), 0);
    Texts first = problems();
    ASSERT_EQ(zoltsCheck(ts_), 0);
    EXPECT_EQ(problems(), first);
    // One problem is a's and one is bar's. The count also rules out that the two runs agree merely
    // because both lists are empty.
    EXPECT_EQ(first.size(), 2u);
}

TEST_F(Check, DecisionLinesAtDebugLevel) {
    install({"Pkg('b', '2')"});
    // The three entries take three routes: the first b is found in the database, the second is
    // answered from the kept decision, and the last is a built-in feature.
    add("Pkg('a', requires=[('b', '', ''), ('b', '', ''), ('zollib(PayloadIsBzip2)', " + kZollibLE +
        ", '3.0.5-1')])");
    tsfix::Messages m;
    uint32_t old = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    ASSERT_EQ(zoltsCheck(ts_), 0);
    zollogSetMask(old);
    const std::string &t = m.text();
    EXPECT_NE(t.find("========== +++ a-1.0-1 i386/os2 0x0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("YES (db provides)"), std::string::npos) << t;
    EXPECT_NE(t.find("YES (cached)"), std::string::npos) << t;
    EXPECT_NE(t.find("YES (zollib provides)"), std::string::npos) << t;
}

TEST_F(Check, TheDatabaseStaysOpenForTheRun) {
    // SetUp left the database open through install. Closing it makes the check open it by itself,
    // and the handle must still be there afterwards.
    zoltsCloseDB(ts_);
    add("Pkg('a')");
    ASSERT_EQ(zoltsCheck(ts_), 0);
    EXPECT_NE(zoltsGetDB(ts_), nullptr);
    // A set that must not open one checks against the added packages only.
    zoltsCloseDB(ts_);
    zoltsSetDBMode(ts_, ZOLTS_DBMODE_NEVER);
    ASSERT_EQ(zoltsCheck(ts_), 0);
    EXPECT_EQ(zoltsGetDB(ts_), nullptr);
}

} // namespace
