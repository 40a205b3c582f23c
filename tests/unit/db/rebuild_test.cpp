// Rebuilding and verifying the database on both back ends and from one to
// the other: renumbering, bad headers, the kept file status, a leftover
// directory, a separate rebuild path, a swap killed at every step, region
// files, and verification of damaged files.
#include "dbfixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fstream>

#include "lib/zoldb_rebuild.h"

using namespace dbtest;

namespace {

// Rebuild tests run once per pair of back ends: fill() makes the old database through "from",
// zoldbRebuild writes the new one through "to", and contents() reads a database back as text. The
// back end in use is a macro, so a test has to call use() with "to" before it reads the result.
// The macros are process-wide state that SetUp defines and TearDown removes. Verify borrows the
// same fixture for single back ends, and the region file test needs no database at all.
struct Apis {
    int from, to;
};

// Builds the suffix of the test name, such as "BdbToSqlite". Test names must be unique and made of
// letters, digits and underscores, so the pair is spelled out. Any value other than the SQLite one
// reads as Bdb.
std::string apiName(const ::testing::TestParamInfo<Apis> &info) {
    auto name = [](int api) { return api == ZOLDB_API_SQLITE ? std::string("Sqlite") : std::string("Bdb"); };
    return name(info.param.from) + "To" + name(info.param.to);
}

class Rebuild : public DbTest, public ::testing::WithParamInterface<Apis> {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        use(GetParam().from);
        addMacro(nullptr, "_dbapi_rebuild", nullptr, std::to_string(GetParam().to).c_str(), -1);
        // The value is itself a macro, so the rebuild path equals the database path and the new
        // database takes the place of the old one.
        addMacro(nullptr, "_dbpath_rebuild", nullptr, "%{_dbpath}", -1);
    }
    void TearDown() override {
        delMacro(nullptr, "_dbpath_rebuild");
        delMacro(nullptr, "_dbapi_rebuild");
        if (overridden)
            delMacro(nullptr, "_dbapi");
        DbTest::TearDown();
    }
    // Takes back the fixture's earlier definition before adding the next, so one is in force at a
    // time and a single delMacro in TearDown undoes it.
    void use(int api) {
        if (overridden)
            delMacro(nullptr, "_dbapi");
        addMacro(nullptr, "_dbapi", nullptr, std::to_string(api).c_str(), -1);
        overridden = true;
    }
    // A database of n packages "p0".."p<n-1>", with every third removed.
    void fill(int n) {
        zoldb db = open();
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < n; i++) {
            Pkg p{"p" + std::to_string(i)};
            // The second file is shared by all packages, so its number of owners equals the number
            // of packages left.
            p.files = {"/usr/bin/p" + std::to_string(i), "/usr/share/doc/common"};
            add(db, p);
        }
        // Package i has record i + 1. For n = 10 this removes records 1, 4, 7 and 10, which leaves
        // six packages and gaps in the numbering for the rebuild to close.
        for (int i = 0; i < n; i += 3)
            zoldbRemove(db, 0, static_cast<unsigned>(i + 1));
        // Every index file exists, as after --initdb, also those no
        // package has a key for: the rebuild must replace them all.
        zoldbOpenAll(db);
        zoldbClose(db);
    }
    // "name#record" of every installed header, in record order.
    std::vector<std::string> contents() {
        // After an interrupted swap this open is also the step that finishes it.
        zoldb db = open(O_RDONLY);
        // Returns a text that no package can produce, so a failed open shows up as a readable
        // mismatch.
        if (!db)
            return {"<no database>"};
        std::vector<std::string> out;
        zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
        while (Header h = zoldbNextIterator(mi))
            out.push_back(std::string(headerGetString(h, ZOLTAG_NAME)) + "#" +
                          std::to_string(headerGetInstance(h)));
        zoldbFreeIterator(mi);
        zoldbClose(db);
        return out;
    }
    // The survivors of fill(n) numbered from 1 without gaps: n = 5 gives "p1#1", "p2#2", "p4#3".
    std::vector<std::string> expected(int n) {
        std::vector<std::string> out;
        unsigned rec = 0;
        for (int i = 0; i < n; i++)
            if (i % 3 != 0)
                out.push_back("p" + std::to_string(i) + "#" + std::to_string(++rec));
        return out;
    }
    // Uses lstat, so a symbolic link counts as existing even when its target does not.
    bool exists(const std::string &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
    // The rebuild's temporary directory. There is no slash after dbdir(), so it lies beside the
    // database and not inside it. The name holds the process number and fits only a rebuild run by
    // this process.
    std::string sibling() { return dbdir() + "rebuilddb." + std::to_string(getpid()); }
    bool overridden = false;
};

TEST_P(Rebuild, RecordsAreRenumberedAndEveryIndexRemade) {
    fill(10);
    // A stale Group index item that the rebuild must not carry over.
    ASSERT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 0);
    // From here on the files belong to the new back end and have to be opened through it.
    use(GetParam().to);
    EXPECT_EQ(contents(), expected(10));
    zoldb db = open(O_RDONLY);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(find(db, ZOLTAG_NAME, "p5"), (std::vector<std::string>{"p5"}));
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, "/usr/bin/p7"), (std::vector<std::string>{"p7"}));
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, "/usr/share/doc/common").size(), 6u);
    EXPECT_EQ(find(db, ZOLTAG_NAME, "p3"), std::vector<std::string>{});
    // Record 0 holds the count.
    dbiIndex pk = dbiOpen(db, ZOLDBI_PACKAGES, 0);
    // Zero has the same bytes in either byte order, so the key needs no conversion.
    uint32_t zero = 0, count = 0;
    zolDBT key{&zero, 4, 0}, data{nullptr, 0, ZOLDB_DBT_MALLOC};
    ASSERT_EQ(dbiGet(pk, nullptr, &key, &data, ZOLDB_SET), 0);
    std::memcpy(&count, data.data, 4);
    zolFree(data.data);
    EXPECT_EQ(count, 6u);
    zoldbClose(db);
    // Neither the temporary directory nor the marker of an unfinished swap may outlive a
    // successful rebuild.
    EXPECT_FALSE(exists(sibling()));
    EXPECT_FALSE(exists(dbdir() + "/" + ZOLDB_REBUILD_MARKER));
    EXPECT_EQ(zoldbVerify(root.c_str()), 0);
}

TEST_P(Rebuild, AnEmptyDatabase) {
    zoldb db = open();
    zoldbClose(db);
    ASSERT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 0);
    use(GetParam().to);
    EXPECT_EQ(contents(), std::vector<std::string>{});
    EXPECT_TRUE(exists(dbdir() + "/Packages"));
}

TEST_P(Rebuild, BadHeadersAreSkippedWithTheirMessage) {
    zoldb db = open();
    add(db, {"good"});
    Pkg bad{"nobuildtime"};
    // The add still takes such a header; it is the rebuild that rejects it.
    bad.withBuildtime = false;
    add(db, bad);
    add(db, {"alsogood"});
    zoldbClose(db);
    Messages m;
    // A skipped header does not make the rebuild fail. The message gives the old number, 2, which
    // "alsogood" then takes over from its former 3.
    ASSERT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 0);
    EXPECT_NE(m.text().find("error: header #2 in the database is bad -- skipping.\n"), std::string::npos)
        << m.text();
    use(GetParam().to);
    EXPECT_EQ(contents(), (std::vector<std::string>{"good#1", "alsogood#2"}));
}

TEST_P(Rebuild, AHeaderWithTheLegacyImageRegionIsCopied) {
    zoldb db = open();
    std::string json = Pkg{"legacy"}.json();
    // The replaced text is 11 characters long, quotes and colon included. If it were absent,
    // replace would throw instead of leaving the header unchanged.
    json.replace(json.find("\"region\":63"), 11, "\"region\":61");
    std::string blob = blobtool::make(json);
    Header h = headerCopyLoad(blob.data(), blob.size());
    ASSERT_NE(h, nullptr);
    // Shows that the edit took effect; otherwise the test would pass with an ordinary header.
    ASSERT_TRUE(headerHasTag(h, ZOLTAG_HEADERIMAGE));
    ASSERT_EQ(zoldbAdd(db, 0, h, nullptr, nullptr), 0);
    headerFree(h);
    zoldbClose(db);
    ASSERT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 0);
    use(GetParam().to);
    db = open(O_RDONLY);
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLTAG_NAME, "legacy", 0);
    Header got = zoldbNextIterator(mi);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(headerGetString(got, ZOLTAG_VERSION), "1.0");
    zoldbFreeIterator(mi);
    zoldbClose(db);
}

TEST_P(Rebuild, FilesKeepTheirOwnerModeAndTimes) {
    fill(4);
    std::string pk = dbdir() + "/Packages";
    ASSERT_EQ(chmod(pk.c_str(), 0640), 0);
    // A fixed time in the past, which a newly written file would not have by itself.
    struct utimbuf t = {1600000000, 1600000000};
    ASSERT_EQ(utime(pk.c_str(), &t), 0);
    struct stat before;
    ASSERT_EQ(stat(pk.c_str(), &before), 0);
    ASSERT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 0);
    struct stat after;
    ASSERT_EQ(stat(pk.c_str(), &after), 0);
    // A different inode shows that the file was really replaced. Without this the checks below
    // would also pass for a file nobody touched.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtime, 1600000000);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST_P(Rebuild, ALeftoverTemporaryDirectoryIsRefused) {
    fill(2);
    // The rebuild runs in this same process, so it arrives at exactly this name.
    ASSERT_EQ(mkdir(sibling().c_str(), 0755), 0);
    Messages m;
    EXPECT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 1);
    EXPECT_NE(m.text().find("error: temporary database " + sibling() + " already exists\n"), std::string::npos)
        << m.text();
    EXPECT_TRUE(exists(sibling()));
    rmdir(sibling().c_str());
    // The old database as it was, numbers and all.
    EXPECT_EQ(contents(), (std::vector<std::string>{"p1#2"}));
}

TEST_P(Rebuild, ASeparateRebuildPathLeavesTheOldDatabase) {
    fill(5);
    // Removed before the new definition, so that TearDown still has one to take away.
    delMacro(nullptr, "_dbpath_rebuild");
    addMacro(nullptr, "_dbpath_rebuild", nullptr, "/var/lib/zolnew", -1);
    struct stat before, after;
    ASSERT_EQ(stat((dbdir() + "/Packages").c_str(), &before), 0);
    ASSERT_EQ(zoldbRebuild(root.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(stat((dbdir() + "/Packages").c_str(), &after), 0);
    // The same inode means that the old file was not swapped out.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(exists(root + "/var/lib/zolnew/Packages"));
    EXPECT_EQ(contents().size(), 3u); // the old one, records as they were
    // The new one answers on its own.
    delMacro(nullptr, "_dbpath");
    addMacro(nullptr, "_dbpath", nullptr, "/var/lib/zolnew", -1);
    use(GetParam().to);
    EXPECT_EQ(contents(), expected(5));
}

// The swap killed at every step, from the marker to its removal: the next
// open finishes it and every package answers.
TEST_P(Rebuild, ASwapKilledAtAnyStepIsFinishedByTheNextOpen) {
    fill(6);
    std::vector<std::string> want = expected(6);
    // Each round kills one step later. The loop ends with the first round in which the child
    // survives.
    for (int stop = 0;; stop++) {
        // Start each round from an old database.
        use(GetParam().from);
        // The temporary directory carries the child's process number, which the parent's sibling()
        // does not give, hence the wildcard.
        std::string cmd = "rm -rf '" + dbdir() + "' '" + dbdir() + "rebuilddb.'*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        fill(6);
        pid_t kid = fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            // Static, because the lambda below captures nothing. It is set in the child, so the
            // parent's hook stays as it was.
            static int stopAt;
            stopAt = stop;
            _zoldb_rebuild_step_hook = [](int step) {
                if (step == stopAt)
                    raise(SIGKILL);
            };
            // Leaves without running the parent's test teardown or exit handlers in the child.
            // Code 3 means that the rebuild succeeded, 4 that it failed.
            _exit(zoldbRebuild(root.c_str(), nullptr, nullptr) == 0 ? 3 : 4);
        }
        int status = 0;
        waitpid(kid, &status, 0);
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            // Past the last step: the rebuild ran through.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            // At least steps 0 to 3 must have been interrupted; a hook that is never called would
            // end the loop at 0.
            EXPECT_GT(stop, 3);
            break;
        }
        Messages m;
        use(GetParam().to);
        std::vector<std::string> got = contents();
        // The numbers tell the databases apart: the old one has "p1#2", the new one "p1#1", so
        // falling back to the old one would fail here.
        EXPECT_EQ(got, want) << "killed at step " << stop << "\n" << m.text();
        EXPECT_FALSE(exists(dbdir() + "/" + ZOLDB_REBUILD_MARKER)) << stop;
        // Bounds the loop in case the rebuild never runs through.
        ASSERT_LT(stop, 100);
    }
}

TEST_P(Rebuild, AMarkerNamingAnythingElseRefusesTheOpen) {
    fill(2);
    {
        // The block closes the stream, so the marker is on disk before the open reads it.
        std::ofstream marker(dbdir() + "/" + ZOLDB_REBUILD_MARKER);
        marker << "/etc\n";
    }
    Messages m;
    zoldb db = nullptr;
    EXPECT_EQ(zoldbOpen(root.c_str(), &db, O_RDONLY, 0644), -2);
    EXPECT_EQ(db, nullptr);
    EXPECT_NE(m.text().find("names no rebuilt database (/etc)"), std::string::npos) << m.text();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Rebuild,
                         ::testing::Values(Apis{ZOLDB_API_BDB, ZOLDB_API_BDB}, Apis{ZOLDB_API_BDB, ZOLDB_API_SQLITE},
                                           Apis{ZOLDB_API_SQLITE, ZOLDB_API_SQLITE},
                                           Apis{ZOLDB_API_SQLITE, ZOLDB_API_BDB}),
                         apiName);

// A class of its own, so that it can be instantiated with just the pairs whose two sides are
// equal: verifying converts nothing.
class Verify : public Rebuild {};

TEST_P(Verify, DamagedFilesAreCountedMissingOnesAreNot) {
    fill(4);
    EXPECT_EQ(zoldbVerify(root.c_str()), 0);
    // An index never made is no failure.
    ASSERT_EQ(unlink((dbdir() + "/Triggername").c_str()), 0);
    EXPECT_EQ(zoldbVerify(root.c_str()), 0);
    struct stat st;
    // Verifying must not create the missing file either.
    EXPECT_NE(stat((dbdir() + "/Triggername").c_str(), &st), 0);
    // Damage two files in their middle.
    for (const char *f : {"Name", "Basenames"}) {
        std::string path = dbdir() + "/" + f;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Opening for reading and writing together does not truncate, so the file keeps its length
        // and only its contents change.
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(0);
        std::string junk(static_cast<size_t>(st.st_size), '\x5a');
        io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    Messages m;
    // The result is the number of failed files: "Name" and "Basenames" count, the removed
    // "Triggername" does not.
    EXPECT_EQ(zoldbVerify(root.c_str()), 2) << m.text();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Verify,
                         ::testing::Values(Apis{ZOLDB_API_BDB, ZOLDB_API_BDB},
                                           Apis{ZOLDB_API_SQLITE, ZOLDB_API_SQLITE}),
                         apiName);

TEST(RegionFiles, OnlyThreeCharacterSuffixesGo) {
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name into it.
    char tmpl[] = "/tmp/zoldb-env-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = std::string(tmpl) + "/db";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // "001" and "abc" have three characters after "__db." and go, digits or not; "0001" has four
    // and stays.
    for (const char *f : {"__db.001", "__db.abc", "__db.0001", "Packages"})
        std::ofstream(dir + "/" + f) << "x";
    EXPECT_EQ(zoldbRemoveEnvFiles(tmpl, "db"), 0);
    struct stat st;
    EXPECT_NE(stat((dir + "/__db.001").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/__db.abc").c_str(), &st), 0);
    EXPECT_EQ(stat((dir + "/__db.0001").c_str(), &st), 0);
    EXPECT_EQ(stat((dir + "/Packages").c_str(), &st), 0);
    std::system((std::string("rm -rf ") + tmpl).c_str());
}

} // namespace
