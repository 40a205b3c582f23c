// Two processes on one database: one adds and removes while the other
// reads; neither waits for ever and every header read is whole.
#include "dbfixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace dbtest;

namespace {

// Forks a writer that adds 120 packages and removes 12 of them, while the parent walks the whole
// package index again and again through one read-only handle. The database is seeded and closed
// before the fork, so each process opens a handle of its own. The parent counts headers whose name
// and version do not belong together, and once the writer has exited it checks what is left.
class TwoProcesses : public DbTest {};

TEST_F(TwoProcesses, WriterAndReaderShareTheDatabase) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    add(db, {"seed"});
    zoldbClose(db);

    constexpr int kAdds = 120;
    std::vector<Pkg> pkgs;
    for (int i = 0; i < kAdds; i++)
        pkgs.push_back(Pkg{"w" + std::to_string(i), std::to_string(i), "1", {"/usr/bin/w" + std::to_string(i)}});
    std::vector<Header> headers = makeHeaders(pkgs);

    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // A child does not inherit a pending alarm, so each process sets its own; a lock that is
        // never released then ends the test instead of hanging it.
        alarm(120);
        zoldb w = nullptr;
        if (zoldbOpen(root.c_str(), &w, O_RDWR | O_CREAT, 0644) != 0)
            _exit(2);
        for (int i = 0; i < kAdds; i++) {
            if (zoldbAdd(w, 0, headers[i], nullptr, nullptr) != 0)
                _exit(3);
            // Runs at i = 9, 19, ... 119 and removes the header added five steps before: w4, w14,
            // ... w114. The record number is the one zoldbAdd stored in this process's copy of the
            // header.
            if (i % 10 == 9 && zoldbRemove(w, 0, headerGetInstance(headers[i - 5])) != 0)
                _exit(4);
        }
        zoldbClose(w);
        _exit(0);
    }

    alarm(120);
    zoldb r = open(O_RDONLY);
    ASSERT_NE(r, nullptr);
    int rounds = 0, bad = 0, status = 0;
    bool done = false;
    while (!done) {
        // Asked before the walk, so the last round still reads the database in full after the
        // writer has gone.
        done = waitpid(writer, &status, WNOHANG) == writer;
        zoldbMatchIterator mi = zoldbInitIterator(r, ZOLDBI_PACKAGES, nullptr, 0);
        while (Header h = zoldbNextIterator(mi)) {
            const char *n = headerGetString(h, ZOLTAG_NAME);
            const char *v = headerGetString(h, ZOLTAG_VERSION);
            // Package w7 has version 7, so a header put together from two records would show as a
            // mismatch.
            if (!n || !v || (std::string(n) != "seed" && std::string(n) != "w" + std::string(v)))
                bad++;
        }
        zoldbFreeIterator(mi);
        (void)find(r, ZOLTAG_BASENAMES, "/usr/bin/w7");
        rounds++;
    }
    alarm(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(bad, 0);
    EXPECT_GT(rounds, 0);
    // What the writer left: every add but the removed ones.
    EXPECT_EQ(find(r, ZOLTAG_NAME, "w119"), (std::vector<std::string>{"w119"}));
    EXPECT_EQ(find(r, ZOLTAG_NAME, "w4"), std::vector<std::string>{});
    // One seed, 120 adds and 12 removals leave 109.
    EXPECT_EQ(names(zoldbInitIterator(r, ZOLDBI_PACKAGES, nullptr, 0)).size(), 1u + kAdds - kAdds / 10);
    zoldbClose(r);
    for (Header h : headers)
        headerFree(h);
}

} // namespace
