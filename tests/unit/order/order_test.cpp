// Ordering: providers before requirers among installs, requirers before
// providers among erasures, installs first, whiteout pairs, components
// and their lines, colours and successor counts in the queue, strong
// relations, and random and long graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/depends.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"
#include "tests/unit/depends/depfixture.h"

namespace {

using depfix::Texts;
using tsfix::Messages;

class Order : public depfix::Set {
  protected:
    // Adds every package in one run of the package writer.
    void addAll(const std::vector<std::string> &pkgs) {
        for (Header h : depfix::headers(pkgs)) {
            ASSERT_EQ(zoltsAddInstallElement(ts_, h, nullptr, ZOLTS_ADD_INSTALL, nullptr), 0);
            headerFree(h);
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < zoltsNElements(ts_); i++)
            out.push_back(zolteN(zoltsElement(ts_, i)));
        return out;
    }
    zolte byName(const char *n) const {
        for (int i = 0; i < zoltsNElements(ts_); i++)
            if (std::string(zolteN(zoltsElement(ts_, i))) == n)
                return zoltsElement(ts_, i);
        return nullptr;
    }
    // The log of an ordering with loops reported as warnings.
    std::string orderLogged() {
        zoltsSetFlags(ts_, zoltsFlags(ts_) | ZOLTRANS_FLAG_DEPLOOPS);
        Messages m;
        EXPECT_EQ(zoltsOrder(ts_), 0);
        return m.text();
    }
};

TEST_F(Order, ProvidersFirst) {
    addAll({"Pkg('a', requires=[('b', '', '')])", "Pkg('b')"});
    ASSERT_EQ(zoltsOrder(ts_), 0);
    EXPECT_EQ(names(), (Texts{"b", "a"}));
    zolte a = byName("a"), b = byName("b");
    EXPECT_EQ(zolteDepth(a), 2);
    EXPECT_EQ(zolteParent(a), b);
    EXPECT_EQ(zolteDegree(b), 1);
    EXPECT_EQ(zolteNpreds(a), 1);
    EXPECT_EQ(zolteTree(a), zolteTree(b));
    EXPECT_EQ(ts_->ntrees, 1);
}

TEST_F(Order, InstalledProvidersMakeNoRelation) {
    install({"Pkg('b')"});
    addAll({"Pkg('a', requires=[('b', '', '')])", "Pkg('c')"});
    ASSERT_EQ(zoltsOrder(ts_), 0);
    EXPECT_EQ(zolteNpreds(byName("a")), 0);
    EXPECT_EQ(ts_->ntrees, 2);
}

TEST_F(Order, ErasuresBeforeTheirProvidersAndAfterEveryInstall) {
    install({"Pkg('x', provides=[('libx', '', '')])", "Pkg('y', requires=[('libx', '', '')])"});
    erase("x");
    erase("y");
    addAll({"Pkg('n1')", "Pkg('n2', requires=[('n1', '', '')])"});
    ASSERT_EQ(zoltsOrder(ts_), 0);
    EXPECT_EQ(names(), (Texts{"n1", "n2", "y", "x"}));
}

TEST_F(Order, WhiteoutPairs) {
    addMacro(nullptr, "_dependency_whiteout", nullptr, "a>b", -1);
    addAll({"Pkg('a', requires=[('b', '', '')])", "Pkg('b')"});
    std::string log = orderLogged();
    delMacro(nullptr, "_dependency_whiteout");
    EXPECT_EQ(zolteNpreds(byName("a")), 0);
    EXPECT_EQ(log, "warning: ignore package name relation(s) [0]\ta -> b\n");
}

TEST_F(Order, AWordWithoutArrowEndsTheWhiteoutList) {
    addMacro(nullptr, "_dependency_whiteout", nullptr, "lone a>b", -1);
    addAll({"Pkg('a', requires=[('b', '', '')])", "Pkg('b')"});
    std::string log = orderLogged();
    delMacro(nullptr, "_dependency_whiteout");
    EXPECT_EQ(zolteNpreds(byName("a")), 1);
    EXPECT_EQ(log, "warning: ignore package name relation(s) [0]\tlone -> ???\n"
                   "warning: ignore package name relation(s) [1]\ta -> b\n");
}

TEST_F(Order, MutualRequirementsFormOneComponent) {
    addAll({"Pkg('a', requires=[('b', '', '')])", "Pkg('b', requires=[('a', '', '')])"});
    std::string log = orderLogged();
    EXPECT_EQ(log, "warning: 1 Strongly Connected Components\n"
                   "warning: SCC #2: requires 0 packages\n"
                   "warning: \ta-1.0-1.i386\n"
                   "warning: \t\t-> b-1.0-1.i386\n"
                   "warning: \tb-1.0-1.i386\n"
                   "warning: \t\t-> a-1.0-1.i386\n");
    EXPECT_EQ(zoltsNElements(ts_), 2);
}

TEST_F(Order, APrerequisiteAloneIsStrong) {
    const std::string prereq = std::to_string(0x40);
    addAll({"Pkg('a', requires=[('b', " + prereq + ", '')])", "Pkg('b', requires=[('a', '', '')])"});
    std::string log = orderLogged();
    EXPECT_NE(log.find("warning: \ta-1.0-1.i386\nwarning: \t\t=> b-1.0-1.i386\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("warning: \tb-1.0-1.i386\nwarning: \t\t-> a-1.0-1.i386\n"), std::string::npos)
        << log;
    // The strong relation decides the loop: b, which a needs before its
    // scriptlets, goes first.
    EXPECT_EQ(names(), (Texts{"b", "a"}));
}

TEST_F(Order, FlagsOfARepeatedRelationGoToThatRelationOnly) {
    const std::string prereq = std::to_string(0x40);
    addAll({"Pkg('p', requires=[('q', '', ''), ('r', '', ''), ('q', " + prereq + ", '')])",
            "Pkg('q', requires=[('p', '', '')])", "Pkg('r', requires=[('p', '', '')])"});
    std::string log = orderLogged();
    std::string pLines = "warning: \tp-1.0-1.i386\n"
                         "warning: \t\t-> r-1.0-1.i386\n"
                         "warning: \t\t=> q-1.0-1.i386\n";
    EXPECT_NE(log.find(pLines), std::string::npos) << log;
    EXPECT_EQ(zoltsNElements(ts_), 3);
}

TEST_F(Order, MoreSuccessorsGoFirst) {
    addAll({"Pkg('lone')", "Pkg('base')", "Pkg('u1', requires=[('base', '', '')])",
            "Pkg('u2', requires=[('base', '', '')])"});
    ASSERT_EQ(zoltsOrder(ts_), 0);
    // The most recent relation is released first, and each newly ready
    // element goes before the ones with no more successors than it.
    EXPECT_EQ(names(), (Texts{"base", "u1", "u2", "lone"}));
}

TEST_F(Order, ThePreferredColourGoesFirst) {
    addAll({"Pkg('one')", "Pkg('two')"});
    zolteSetColor(byName("two"), 2);
    zolteSetColor(byName("one"), 1);
    ts_->prefcolor = 2;
    ASSERT_EQ(zoltsOrder(ts_), 0);
    EXPECT_EQ(names(), (Texts{"two", "one"}));
}

// A loop through every element: e0 needs e1, ..., the last needs e0.
std::vector<std::string> ring(int n) {
    std::vector<std::string> pkgs;
    for (int i = 0; i < n; i++)
        pkgs.push_back("Pkg('e" + std::to_string(i) + "', requires=[('e" + std::to_string((i + 1) % n) +
                       "', '', '')])");
    return pkgs;
}

TEST_F(Order, ALongLoopIsPlacedWithoutRecursion) {
    addAll(ring(10000));
    ASSERT_EQ(zoltsOrder(ts_), 0);
    std::vector<std::string> got = names();
    ASSERT_EQ(got.size(), 10000u);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

// Reachability over "requires" edges, for the random graphs.
std::vector<std::vector<bool>> reach(const std::vector<std::vector<int>> &needs) {
    size_t n = needs.size();
    std::vector<std::vector<bool>> r(n, std::vector<bool>(n, false));
    for (size_t s = 0; s < n; s++) {
        std::vector<int> todo{static_cast<int>(s)};
        while (!todo.empty()) {
            int v = todo.back();
            todo.pop_back();
            for (int w : needs[static_cast<size_t>(v)])
                if (!r[s][static_cast<size_t>(w)]) {
                    r[s][static_cast<size_t>(w)] = true;
                    todo.push_back(w);
                }
        }
    }
    return r;
}

TEST_F(Order, RandomGraphs) {
    std::mt19937 rng(20);
    const int n = 300;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        zoltsEmpty(ts_);
        // Rounds 0 and 1 have no loops; 2 and 3 have some.
        bool loops = round >= 2;
        std::vector<std::vector<int>> needs(n);
        std::vector<std::string> pkgs;
        for (int i = 0; i < n; i++) {
            std::string reqs;
            int k = static_cast<int>(rng() % 4);
            for (int j = 0; j < k; j++) {
                int t = static_cast<int>(rng() % n);
                if (!loops && t <= i)
                    continue;
                needs[static_cast<size_t>(i)].push_back(t);
                reqs += "('p" + std::to_string(t) + "', '', ''),";
            }
            pkgs.push_back("Pkg('p" + std::to_string(i) + "', requires=[" + reqs + "])");
        }
        std::shuffle(pkgs.begin(), pkgs.end(), rng);
        addAll(pkgs);
        ASSERT_EQ(zoltsOrder(ts_), 0);
        std::vector<std::string> got = names();
        ASSERT_EQ(got.size(), static_cast<size_t>(n));
        std::unordered_map<std::string, int> pos;
        for (int i = 0; i < n; i++)
            pos[got[static_cast<size_t>(i)]] = i;
        ASSERT_EQ(pos.size(), static_cast<size_t>(n));
        auto r = reach(needs);
        for (int i = 0; i < n; i++) {
            for (int t : needs[static_cast<size_t>(i)]) {
                if (t == i || r[static_cast<size_t>(t)][static_cast<size_t>(i)])
                    continue; // the provider needs the requirer back: a loop
                EXPECT_LT(pos["p" + std::to_string(t)], pos["p" + std::to_string(i)])
                    << "p" << i << " needs p" << t;
            }
        }
    }
}

TEST_F(Order, ProgressLinesAtDebugLevel) {
    addAll({"Pkg('a', requires=[('b', '', '')])", "Pkg('b')"});
    Messages m;
    uint32_t old = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    ASSERT_EQ(zoltsOrder(ts_), 0);
    zollogSetMask(old);
    EXPECT_NE(m.text().find("D: ========== tsorting packages (order, #predecessors, #succesors, "
                            "tree, depth)\n"
                            "D:     0    0    1    0    1   +b-1.0-1.i386\n"
                            "D:     1    1    0    0    2     +a-1.0-1.i386\n"),
              std::string::npos)
        << m.text();
}

} // namespace
