// The database handle: the index-tag list, create and its refusals, the
// environment's life, reference traces, the checked-header bitmap and the
// signal check points.
#include "dbfixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "core/zolsq.h"
#include "lib/zoldb_tags.h"

using namespace dbtest;

namespace {

// Opens, shares and closes database handles under varied macros, modes and permissions, and checks
// return codes, logged messages and the files left on disk. Cases that end the process or give up
// root rights run in a child through EXPECT_EXIT, and the parent looks only at the exit status and
// the database. A macro that a test defines is removed again before the next step that needs the
// fixture's own value.
class Handle : public DbTest {};

std::vector<zolTagVal> tagsOf(zoldb db) { return db->db_tags; }

TEST_F(Handle, IndexTagListFromTheMacro) {
    // Spaces, tabs, newlines and colons separate names, but a colon followed by two slashes does
    // not. The package index comes first even if it is named later or not at all, a repeated name
    // counts once, and an unknown one is skipped with a warning.
    struct Case {
        const char *text; // NULL: undefined
        std::vector<zolTagVal> want;
        const char *warning;
    } cases[] = {
        {"Name Packages:Name", {ZOLDBI_PACKAGES, ZOLTAG_NAME}, nullptr},
        {"Name:Bogus:Group", {ZOLDBI_PACKAGES, ZOLTAG_NAME, ZOLTAG_GROUP},
         "warning: dbiTagsInit: unrecognized tag name: \"Bogus\" ignored\n"},
        {"\tBasenames\n:Dirnames", {ZOLDBI_PACKAGES, ZOLTAG_BASENAMES, ZOLTAG_DIRNAMES}, nullptr},
        {"Name://x", {ZOLDBI_PACKAGES},
         "warning: dbiTagsInit: unrecognized tag name: \"Name://x\" ignored\n"},
    };
    for (const Case &c : cases) {
        addMacro(nullptr, "_dbi_tags", nullptr, c.text, -1);
        // Capturing starts before the open, because the tag list is read and its warnings are
        // logged in there.
        Messages m;
        zoldb db = open();
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(tagsOf(db), c.want) << c.text;
        EXPECT_EQ(m.text(), c.warning ? c.warning : "") << c.text;
        zoldbClose(db);
        delMacro(nullptr, "_dbi_tags");
    }
    // The macro is undefined again by now, so this handle gets the built-in list.
    zoldb db = open();
    std::vector<zolTagVal> builtin = tagsOf(db);
    ASSERT_EQ(builtin.size(), 18u);
    EXPECT_EQ(builtin.front(), ZOLDBI_PACKAGES);
    EXPECT_EQ(builtin.back(), ZOLTAG_PUBKEYS);
    // A tag that is not listed opens nothing, silently.
    Messages m;
    EXPECT_EQ(dbiOpen(db, ZOLTAG_VENDOR, 0), nullptr);
    EXPECT_EQ(m.text(), "");
    zoldbClose(db);
}

TEST_F(Handle, CreateRefusalsAndPermissions) {
    // A non-null start value shows that the refused open sets the handle to null itself. The
    // refusal also comes early enough that no directory is made.
    zoldb db = reinterpret_cast<zoldb>(1);
    EXPECT_EQ(zoldbOpen(root.c_str(), &db, O_WRONLY, 0644), 1);
    EXPECT_EQ(db, nullptr);
    struct stat st;
    EXPECT_NE(stat(dbdir().c_str(), &st), 0);

    // Hides the fixture's path until the delMacro below brings it back for the opens that follow.
    addMacro(nullptr, "_dbpath", nullptr, "", -1);
    Messages m;
    EXPECT_EQ(zoldbOpen(root.c_str(), &db, O_RDWR | O_CREAT, 0644), 1);
    EXPECT_EQ(m.text(), "error: no dbpath has been set\n");
    delMacro(nullptr, "_dbpath");

    // Mode 044 lacks read permission for the owner and is replaced by 0644, while 0400 and 0600
    // are kept as given.
    for (auto [given, want] : {std::pair{0400, 0400}, std::pair{044, 0644}, std::pair{0600, 0600}}) {
        ASSERT_EQ(zoldbOpen(root.c_str(), &db, O_RDWR | O_CREAT, given), 0);
        EXPECT_EQ(db->db_perms, want) << given;
        zoldbClose(db);
    }
    EXPECT_EQ(zoldbInit(root.c_str(), 0644), 0);
    // The init has closed its handle, so the package file must be there on its own.
    EXPECT_EQ(stat((dbdir() + "/Packages").c_str(), &st), 0);
}

TEST_F(Handle, BackEndNumbers) {
    zoldb db = nullptr;
    Messages m;
    // The message counts from one, so back end number 0 is reported as dbapi 1.
    EXPECT_EQ(zoldbCreate(root.c_str(), nullptr, 0, &db, O_RDWR | O_CREAT, 0644, 0), -2);
    EXPECT_EQ(m.text(), "error: dbiOpen: dbapi 1 not available\n");
    // Out of range: every back end is tried, SQLite first; the one that
    // opens stays.
    ASSERT_EQ(zoldbCreate(root.c_str(), nullptr, 7, &db, O_RDWR | O_CREAT, 0644, 0), 0);
    EXPECT_EQ(db->db_api, ZOLDB_API_SQLITE);
    zoldbClose(db);
}

// The file __db.001 stands for the environment on disk. It must outlast the first close, since the
// second handle still uses it, and vanish with the second.
TEST_F(Handle, EnvironmentIsSharedAndRemovedWithItsLastUser) {
    zoldb a = open(), b = open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    struct stat st;
    EXPECT_EQ(stat((dbdir() + "/__db.001").c_str(), &st), 0);
    zoldbClose(a);
    EXPECT_EQ(stat((dbdir() + "/__db.001").c_str(), &st), 0);
    zoldbClose(b);
    EXPECT_NE(stat((dbdir() + "/__db.001").c_str(), &st), 0);
}

TEST_F(Handle, ReadOnlyDirectoryJoinsNoEnvironment) {
    zoldb db = open();
    add(db, {"kept"});
    zoldbClose(db);
    // mkdtemp makes the directory with mode 0700, which would keep the unprivileged child from
    // reaching the database below it. In the child the group is changed before the user, as after
    // setuid it would no longer have the right to. Exit code 3 means the rights could not be
    // dropped, 4 that the open failed, and 5 that the package was not found or an environment was
    // made.
    chmod(root.c_str(), 0755);
    chmod(dbdir().c_str(), 0555);
    // Root writes everywhere: the reader runs as nobody.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            zoldb ro = open(O_RDONLY);
            if (!ro)
                _exit(4);
            bool found = find(ro, ZOLTAG_NAME, "kept") == std::vector<std::string>{"kept"};
            struct stat st;
            bool noEnv = stat((dbdir() + "/__db.001").c_str(), &st) != 0;
            zoldbClose(ro);
            _exit(found && noEnv ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
    // Without write permission an ordinary user could not delete the files in TearDown.
    chmod(dbdir().c_str(), 0755);
}

TEST_F(Handle, ReferenceTraces) {
    // A global switch, set back to 0 below so that later tests do not trace.
    _zoldb_debug = 1;
    testing::internal::CaptureStderr();
    zoldb db = open();
    // The extra reference keeps the handle alive through the first close, so that its count can
    // still be read.
    zoldbLink(db, "test");
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
    zoldbFreeIterator(mi);
    zoldbClose(db);
    // The count went 1 with the create, 2 with the link, 3 with the iterator, then 2 and 1 as the
    // iterator and the first close let go.
    EXPECT_EQ(db->nrefs.count(), 1);
    zoldbClose(db);
    std::string err = testing::internal::GetCapturedStderr();
    _zoldb_debug = 0;
    char want[512];
    snprintf(want, sizeof(want),
             "--> db %p ++ 1 zoldbCreate at: zoldb:948\n--> db %p ++ 2 test\n"
             "--> db %p ++ 3 matchIterator at: zoldb:2365\n--> db %p -- 2 matchIterator at: zoldb:1591\n"
             "--> db %p -- 1 zoldbClose at: zoldb:846\n",
             (void *)db, (void *)db, (void *)db, (void *)db, (void *)db);
    // Only the start of the output is compared, so what the last close traces is left open. By now
    // db is just an address to print and is no longer followed.
    EXPECT_EQ(err.substr(0, strlen(want)), want);
}

TEST_F(Handle, CheckedHeaderBitmapGrowsPastItsSize) {
    zoldb db = open();
    EXPECT_EQ(db->db_nbits, 1024u);
    // A number past the 1024 bits reads as not set; it is setting a bit that makes the map grow.
    EXPECT_FALSE(zoldbBitIsSet(db, 5000));
    zoldbSetBit(db, 5000);
    EXPECT_TRUE(zoldbBitIsSet(db, 5000));
    EXPECT_FALSE(zoldbBitIsSet(db, 4999));
    EXPECT_FALSE(zoldbBitIsSet(db, 0xffffffffu));
    // The highest 32-bit number is the edge case for growth, as a size reckoned as n + 1 in 32
    // bits would wrap to 0.
    zoldbSetBit(db, 0xffffffffu);
    EXPECT_TRUE(zoldbBitIsSet(db, 0xffffffffu));
    zoldbClose(db);
}

// The child raises SIGINT while signals are blocked and must still finish its add. It reaches the
// exit with 0 only if the signal gets lost; status 1 shows that it was acted on when the block
// ended.
TEST_F(Handle, SignalInBlockedSectionActsAtTheNextCheckPoint) {
    EXPECT_EXIT(
        {
            zoldb db = open();
            sigset_t mask;
            blockSignals(&mask);
            raise(SIGINT);
            // Still running: the signal is recorded, not acted on.
            add(db, {"during"});
            unblockSignals(&mask);
            _exit(0);
        },
        testing::ExitedWithCode(1), "");
    // A fresh handle in the parent proves that the add made after the signal reached the disk.
    zoldb db = open();
    EXPECT_EQ(find(db, ZOLTAG_NAME, "during"), (std::vector<std::string>{"during"}));
    zoldbClose(db);
}

TEST_F(Handle, StatisticsCountGetsPutsAndDeletes) {
    zoldb db = open();
    add(db, {"s"});
    // The first header added to an empty database gets record number 1.
    zoldbRemove(db, 0, 1);
    EXPECT_GT(zoldbOpStats(db, ZOLDB_OP_GET)->count, 0);
    EXPECT_GT(zoldbOpStats(db, ZOLDB_OP_PUT)->count, 0);
    EXPECT_GT(zoldbOpStats(db, ZOLDB_OP_DEL)->count, 0);
    // A number that names no operation gives null instead of a counter.
    EXPECT_EQ(zoldbOpStats(db, 4), nullptr);
    EXPECT_EQ(zoldbSetChrootDone(db, 1), 0);
    // Once the process counts as being inside the root, the path must lose the root prefix, and
    // clearing the flag brings it back.
    EXPECT_STREQ(zoldbHomePath(db), "/var/lib/zol");
    zoldbSetChrootDone(db, 0);
    EXPECT_EQ(std::string(zoldbHomePath(db)), dbdir());
    zoldbClose(db);
}

TEST_F(Handle, AFailingIndexOpenIsReportedOnce) {
    addMacro(nullptr, "_dbi_tags", nullptr, "Name:Vendor", -1);
    ASSERT_EQ(zoldbInit(root.c_str(), 0644), 0);
    // Something that is no database file stands where the index belongs.
    ASSERT_EQ(mkdir((dbdir() + "/Vendor").c_str(), 0755), 0);
    zoldb db = open(O_RDONLY);
    ASSERT_NE(db, nullptr);
    Messages m;
    EXPECT_EQ(dbiOpen(db, ZOLTAG_VENDOR, 0), nullptr);
    // Only the beginning is compared, since the reason after the dash comes from the system or the
    // library.
    EXPECT_EQ(m.text().rfind("error: cannot open Vendor index using db3 - ", 0), 0u) << m.text();
    m.clear();
    // The failure is remembered for this handle, so the second try returns null without another
    // message.
    EXPECT_EQ(dbiOpen(db, ZOLTAG_VENDOR, 0), nullptr);
    EXPECT_EQ(m.text(), "");
    zoldbClose(db);
    delMacro(nullptr, "_dbi_tags");
}

TEST_F(Handle, AReaderFindsANeverCreatedIndexEmpty) {
    ASSERT_EQ(zoldbInit(root.c_str(), 0644), 0);
    struct stat st;
    // The init makes the package file alone. An index file is missing until something is written
    // to it.
    ASSERT_NE(stat((dbdir() + "/Name").c_str(), &st), 0);
    Messages m;
    zoldb db = open(O_RDONLY);
    ASSERT_NE(db, nullptr);
    // The reader gets a usable index although there is no file behind it. Look-ups in it find
    // nothing, give a null iterator and log no error.
    EXPECT_NE(dbiOpen(db, ZOLTAG_NAME, 0), nullptr);
    EXPECT_EQ(zoldbInitIterator(db, ZOLTAG_NAME, "bash", 0), nullptr);
    EXPECT_EQ(zoldbInitIterator(db, ZOLTAG_BASENAMES, "/bin/sh", 0), nullptr);
    EXPECT_EQ(zoldbCountPackages(db, "bash"), 0);
    zoldbClose(db);
    EXPECT_EQ(m.text(), "");
    // Nothing was made on disk by the reader.
    EXPECT_NE(stat((dbdir() + "/Name").c_str(), &st), 0);
    EXPECT_NE(stat((dbdir() + "/Basenames").c_str(), &st), 0);
    // Verifying must also accept index files that were never made.
    EXPECT_EQ(zoldbVerify(root.c_str()), 0);
    EXPECT_EQ(m.text(), "");
    // A writer then makes the file, and a later reader finds what it wrote.
    db = open();
    add(db, {"bash"});
    zoldbClose(db);
    db = open(O_RDONLY);
    EXPECT_EQ(zoldbCountPackages(db, "bash"), 1);
    zoldbClose(db);
}

TEST_F(Handle, AMissingPackageIndexIsStillAnError) {
    // (Its message is said once per process; the scenarios check its text.)
    zoldb db = nullptr;
    // Without O_CREAT an empty root gives no database. Missing secondary indexes can pass as
    // empty, but the package file cannot.
    EXPECT_EQ(zoldbOpen(root.c_str(), &db, O_RDONLY, 0644), -2);
    EXPECT_EQ(db, nullptr);
    struct stat st;
    EXPECT_NE(stat((dbdir() + "/Packages").c_str(), &st), 0);
}

TEST_F(Handle, ClosingASharedHandleKeepsItButReleasesSignals) {
    zoldb db = open();
    add(db, {"still"});
    // With two owners the first close only drops a reference, yet it already gives back the signal
    // handling that the create had taken.
    zoldbLink(db, "second owner");
    EXPECT_EQ(zoldbClose(db), 0);
    // The level taken by the create is gone; the handle still works.
    EXPECT_EQ(zolsqEnable(SIGHUP, nullptr), 1);
    zolsqEnable(-SIGHUP, nullptr);
    EXPECT_EQ(find(db, ZOLTAG_NAME, "still"), (std::vector<std::string>{"still"}));
    EXPECT_EQ(zoldbClose(db), 0);
    // The second close must not release the signals a second time, and disabling at level 0 stays
    // at 0.
    EXPECT_EQ(zolsqEnable(-SIGHUP, nullptr), 0);
}

} // namespace
