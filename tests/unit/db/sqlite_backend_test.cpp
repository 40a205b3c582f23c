// The SQLite back end on its own: the files and rows it writes, the cursor
// emulation, byte-swapped files, unsafe table names, busy files and two
// writers at once.
#include "dbfixture.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "lib/backend/sqlite_internal.h"

using namespace dbtest;

namespace {

// Runs the index layer on SQLite and checks it from two sides: through the database calls, and
// through separate sqlite3 connections that read or edit the same files. SetUp picks the back end
// with the _dbapi macro once the base fixture is ready, and TearDown takes the macro away before
// the base cleans up. Each index is a file of its own holding a table of the same name, so the
// direct queries name both. An outside connection sees committed data alone, so tests close or
// sync the database before they look for new rows.
class Sqlite : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        addMacro(nullptr, "_dbapi", nullptr, "4", -1);
    }
    void TearDown() override {
        delMacro(nullptr, "_dbapi");
        DbTest::TearDown();
    }

    // Rows of a query on one index file, each row's columns joined by "|"
    // (blobs as their length in brackets).
    std::vector<std::string> rows(const std::string &file, const std::string &sql) {
        // The file is opened read-only, so a query on a missing index cannot create it. Failures
        // come back as a row in angle brackets, which then shows up in the failed comparison with
        // its cause.
        sqlite3 *db = nullptr;
        std::vector<std::string> out;
        if (sqlite3_open_v2((dbdir() + "/" + file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite can hand out a handle even when opening fails, and it must be closed all the
            // same.
            sqlite3_close(db);
            return {"<cannot open>"};
        }
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            out.push_back(std::string("<") + sqlite3_errmsg(db) + ">");
        } else {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(st); i++) {
                    if (i)
                        row += "|";
                    // Blobs may hold zero bytes and would be unreadable in a failure message, so
                    // their length stands for them. Queries that need the bytes use hex().
                    if (sqlite3_column_type(st, i) == SQLITE_BLOB)
                        row += "[" + std::to_string(sqlite3_column_bytes(st, i)) + "]";
                    else
                        row += reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                }
                out.push_back(row);
            }
        }
        // The statement has to be finalized before the close, because sqlite3_close refuses a
        // connection with open statements. After a failed prepare st is null, and finalizing that
        // does nothing.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // Changes an index file behind the library's back; callers close the database first. The
    // ASSERT leaves only this helper, so the calling test goes on after a failed open.
    void execIn(const std::string &file, const std::string &sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((dbdir() + "/" + file).c_str(), &db), SQLITE_OK);
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // The error text is allocated by SQLite and must go back through sqlite3_free, which
        // accepts the null left by a successful run.
        sqlite3_free(err);
        sqlite3_close(db);
    }
};

using Rows = std::vector<std::string>;

TEST_F(Sqlite, FilesTablesAndRowsOfANewDatabase) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->db_api, ZOLDB_API_SQLITE);
    EXPECT_EQ(add(db, {"foo"}), 1u);
    EXPECT_EQ(add(db, {"bar"}), 2u);
    EXPECT_EQ(add(db, {"foo", "2.0"}), 3u);
    // No package here fills all of these indexes, so they are opened by hand to have their files
    // created and their tables checked below.
    for (zolTagVal tag : {ZOLDBI_DEPENDS, ZOLTAG_INSTALLTID, ZOLTAG_SIGMD5})
        ASSERT_NE(dbiOpen(db, tag, 0), nullptr) << tag;
    zoldbClose(db);

    // Names sort by byte value, so "Name" with its capital letter comes before "db_info".
    EXPECT_EQ(rows("Name", "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name"),
              (Rows{"CREATE TABLE \"Name\" (key text UNIQUE, value blob)",
                    "CREATE TABLE 'db_info' (endian TEXT)"}));
    EXPECT_EQ(rows("Packages", "SELECT sql FROM sqlite_master WHERE name='Packages'"),
              (Rows{"CREATE TABLE \"Packages\" (key int UNIQUE PRIMARY KEY, value blob)"}));
    EXPECT_EQ(rows("Installtid", "SELECT sql FROM sqlite_master WHERE name='Installtid'"),
              (Rows{"CREATE TABLE \"Installtid\" (key int UNIQUE, value blob)"}));
    // The key column follows the kind of index: text for names, int for record and transaction
    // numbers, blob for digests.
    EXPECT_EQ(rows("Sigmd5", "SELECT sql FROM sqlite_master WHERE name='Sigmd5'"),
              (Rows{"CREATE TABLE \"Sigmd5\" (key blob UNIQUE, value blob)"}));
    // 8 bytes per package under a name; record 0 holds the counter.
    EXPECT_EQ(rows("Name", "SELECT key, value FROM Name ORDER BY key"), (Rows{"bar|[8]", "foo|[16]"}));
    EXPECT_EQ(rows("Packages", "SELECT key, length(value) > 100 FROM Packages WHERE key > 0"),
              (Rows{"1|1", "2|1", "3|1"}));
    // The counter is 3 after three adds. It is stored in the machine's byte order, and the
    // expected text is that of a little-endian machine.
    EXPECT_EQ(rows("Packages", "SELECT hex(value) FROM Packages WHERE key = 0"), (Rows{"03000000"}));
    EXPECT_EQ(rows("Name", "SELECT endian FROM db_info"), (Rows{"68"}));
    // The dependency cache is a temporary table: nothing of it stays.
    EXPECT_EQ(rows("Depends", "SELECT count(*) FROM sqlite_master"), (Rows{"0"}));
}

TEST_F(Sqlite, CursorEmulation) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    // The names are added out of order on purpose: records 1, 2 and 3 are c, a and b, so key order
    // and order of adding can be told apart.
    for (const char *n : {"c", "a", "b"})
        add(db, {n});
    dbiIndex pk = dbiOpen(db, ZOLDBI_PACKAGES, 0);
    // Sequential reading: ascending keys, record 0 first.
    dbiCursor dbc = nullptr;
    ASSERT_EQ(dbiCopen(pk, nullptr, &dbc, 0), 0);
    std::vector<uint32_t> keys;
    zolDBT key, data;
    while (dbiGet(pk, dbc, &key, &data, ZOLDB_NEXT) == 0) {
        ASSERT_EQ(key.size, 4u);
        uint32_t k;
        // The key arrives as raw bytes, so it is copied out instead of being read through a cast
        // pointer.
        std::memcpy(&k, key.data, 4);
        keys.push_back(k);
    }
    EXPECT_EQ(dbiCclose(pk, dbc, 0), 0);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0, 1, 2, 3}));
    unsigned count = 0;
    EXPECT_EQ(dbiCount(pk, nullptr, &count, 0), 22);

    // Names are read back sequentially without a terminator.
    dbiIndex names = dbiOpen(db, ZOLTAG_NAME, 0);
    ASSERT_EQ(dbiCopen(names, nullptr, &dbc, 0), 0);
    std::vector<std::string> texts;
    // The length must come from key.size, because building the string from the pointer alone would
    // run past the key.
    while (dbiGet(names, dbc, &key, &data, ZOLDB_NEXT) == 0)
        texts.emplace_back(static_cast<const char *>(key.data), key.size);
    dbiCclose(names, dbc, 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));

    // A put replaces; a delete with another value deletes nothing.
    zolDBT k{const_cast<char *>("x"), 1, 0};
    // Both values are eight bytes long, the size of one index item, and differ in content, so the
    // checks can tell which one is stored.
    std::string v1 = "12345678", v2 = "87654321";
    zolDBT d1{v1.data(), 8, 0}, d2{v2.data(), 8, 0};
    EXPECT_EQ(dbiPut(names, nullptr, &k, &d1, ZOLDB_KEYLAST), 0);
    EXPECT_EQ(dbiPut(names, nullptr, &k, &d2, ZOLDB_KEYLAST), 0);
    zolDBT got{nullptr, 0, ZOLDB_DBT_MALLOC};
    ASSERT_EQ(dbiGet(names, nullptr, &k, &got, ZOLDB_SET), 0);
    EXPECT_EQ(std::string(static_cast<char *>(got.data), got.size), v2);
    zolFree(got.data);
    // The second put replaced d1 by d2, so a delete that names d1 finds no matching pair and must
    // leave the row alone. The next delete, with d2, removes it.
    EXPECT_EQ(dbiDel(names, nullptr, &k, &d1, 0), ZOLDB_NOTFOUND);
    EXPECT_EQ(dbiDel(names, nullptr, &k, &d2, 0), 0);
    EXPECT_EQ(dbiGet(names, nullptr, &k, &got, ZOLDB_SET), ZOLDB_NOTFOUND);
    zoldbClose(db);
}

TEST_F(Sqlite, WriteCursorIsOneTransactionThatSyncCommits) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    dbiIndex names = dbiOpen(db, ZOLTAG_NAME, 0);
    dbiCursor w = nullptr;
    // The write cursor opens the transaction that the put below joins; without one, a put is
    // committed at once.
    ASSERT_EQ(dbiCopen(names, nullptr, &w, ZOLDB_WRITECURSOR), 0);
    zolDBT k{const_cast<char *>("y"), 1, 0};
    std::string v = "abcdefgh";
    zolDBT d{v.data(), 8, 0};
    ASSERT_EQ(dbiPut(names, w, &k, &d, ZOLDB_KEYLAST), 0);
    // Not visible to another connection before the commit...
    EXPECT_EQ(rows("Name", "SELECT count(*) FROM Name"), (Rows{"0"}));
    // ...a reader closing in between commits nothing of the writer's...
    dbiCursor r = nullptr;
    ASSERT_EQ(dbiCopen(names, nullptr, &r, 0), 0);
    EXPECT_EQ(dbiCclose(names, r, 0), 0);
    EXPECT_EQ(rows("Name", "SELECT count(*) FROM Name"), (Rows{"0"}));
    // ...a sync commits and goes on in a new transaction.
    EXPECT_EQ(dbiSync(names, 0), 0);
    EXPECT_EQ(rows("Name", "SELECT count(*) FROM Name"), (Rows{"1"}));
    EXPECT_EQ(dbiCclose(names, w, 0), 0);
    zoldbClose(db);
}

TEST_F(Sqlite, ByteSwappedFileBindsIntegerKeysReversed) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    add(db, {"foo", "1.0"});
    add(db, {"foo", "1.1"});
    // The index is opened just to have its file created, since a row is inserted into it directly
    // below.
    ASSERT_NE(dbiOpen(db, ZOLTAG_INSTALLTID, 0), nullptr);
    zoldbClose(db);
    // As a machine of the other byte order would have written them: the
    // same integer keys, counter and items in its order, and its mark.
    for (const char *f : {"Packages", "Name", "Installtid"})
        execIn(f, "UPDATE db_info SET endian='17'");
    // The bytes 00 00 00 02 are the counter 2 with the highest byte first.
    execIn("Packages", "UPDATE Packages SET value=x'00000002' WHERE key=0");
    // Both packages are called foo, so the table has one row and needs no WHERE. The value is two
    // items of record and element, four bytes each: (1,0) and (2,0).
    execIn("Name", "UPDATE Name SET value=x'00000001000000000000000200000000'");
    // One item, record 2 and element 0, under the plain integer 1700000000.
    execIn("Installtid", "INSERT INTO Installtid VALUES(1700000000, x'0000000200000000')");

    db = open(O_RDONLY);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dbiByteSwapped(dbiOpen(db, ZOLDBI_PACKAGES, 0)), 1);
    std::vector<std::string> versions;
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLTAG_NAME, "foo", 0);
    // Version and number are copied into a string at once, before the iterator moves on to the
    // next header.
    while (Header h = zoldbNextIterator(mi))
        versions.push_back(std::string(headerGetString(h, ZOLTAG_VERSION)) + "#" +
                           std::to_string(headerGetInstance(h)));
    zoldbFreeIterator(mi);
    EXPECT_EQ(versions, (std::vector<std::string>{"1.0#1", "1.1#2"}));
    // The lookup turns the key's bytes round before binding them. The test therefore passes the
    // number already reversed, and turned round again it is 1700000000, the key of the inserted
    // row.
    uint32_t tid = __builtin_bswap32(1700000000u);
    EXPECT_EQ(names(zoldbInitIterator(db, ZOLTAG_INSTALLTID, &tid, 4)), (std::vector<std::string>{"foo"}));
    zoldbClose(db);
}

TEST_F(Sqlite, TableNamesAreQuotedAndPathsRefused) {
    struct Case {
        const char *file;
        bool opens;
    } cases[] = {
        {"we\"ird'name", true}, {"x\";DROP_TABLE_db_info;--", true}, {"../Name", false}, {"sub/Name", false}, {"..", false},
    };
    for (const Case &c : cases) {
        // The macro must be set before the open, which reads the configuration. White space and
        // ':' separate options, so the names in the table contain neither and underscores stand
        // where SQL would have spaces.
        addMacro(nullptr, "_dbi_config_Group", nullptr, (std::string("file=") + c.file).c_str(), -1);
        zoldb db = open();
        ASSERT_NE(db, nullptr);
        Messages m;
        dbiIndex dbi = dbiOpen(db, ZOLTAG_GROUP, 0);
        EXPECT_EQ(dbi != nullptr, c.opens) << c.file << ": " << m.text();
        if (dbi) {
            zolDBT k{const_cast<char *>("g"), 1, 0};
            std::string v = "12345678";
            zolDBT d{v.data(), 8, 0};
            EXPECT_EQ(dbiPut(dbi, nullptr, &k, &d, ZOLDB_KEYLAST), 0) << c.file;
            // The query opens the file by its literal name and finds the one row of db_info, so
            // the name was taken as a whole and db_info is intact.
            EXPECT_EQ(rows(c.file, "SELECT count(*) FROM db_info"), (Rows{"1"})) << c.file;
        }
        zoldbClose(db);
        delMacro(nullptr, "_dbi_config_Group");
    }
    struct stat st;
    // "../Name" would have landed one directory above the database, so that place must have stayed
    // empty.
    EXPECT_NE(stat((root + "/var/lib/Name").c_str(), &st), 0);
}

TEST_F(Sqlite, NofsyncTurnsSynchronousOff) {
    addMacro(nullptr, "_dbi_config_Name", nullptr, "nofsync", -1);
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    auto synchronous = [&](zolTagVal tag) {
        // The setting belongs to a connection, not to the file, so it has to be asked for on the
        // back end's own handle; rows() would report that of its own connection.
        sqlite3 *h = zolsql::connOf(dbiOpen(db, tag, 0))->db;
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "PRAGMA synchronous;", -1, &st, nullptr);
        int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return v;
    };
    // 0 means off. The option was given for Name alone, so the package index must keep a setting
    // other than 0.
    EXPECT_EQ(synchronous(ZOLTAG_NAME), 0);
    EXPECT_NE(synchronous(ZOLDBI_PACKAGES), 0);
    zoldbClose(db);
    delMacro(nullptr, "_dbi_config_Name");
}

TEST_F(Sqlite, ABusyFileIsWaitedFor) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    add(db, {"first"});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child holds the lock from a separate process and connection. It must not touch db, since
    // an SQLite connection may not be carried across a fork.
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        sqlite3 *h = nullptr;
        sqlite3_open((dbdir() + "/Name").c_str(), &h);
        sqlite3_exec(h, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
        (void)!write(ready[1], "x", 1);
        // The lock is held for 1.5 seconds, long enough for the parent's add to run into it and
        // then succeed on a retry.
        usleep(1500 * 1000);
        sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        // _exit ends the child without running the test program's exit handlers or the rest of
        // this test a second time.
        _exit(0);
    }
    char c;
    // The byte is written after BEGIN EXCLUSIVE, so once it arrives the file is locked. Without
    // this wait the add could finish before the child gets there.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    Messages m;
    EXPECT_EQ(add(db, {"second"}), 2u);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_NE(m.text().find("warning: Unable to get lock on db Name, retrying... (0)"), std::string::npos)
        << m.text();
    EXPECT_EQ(find(db, ZOLTAG_NAME, "second"), (std::vector<std::string>{"second"}));
    zoldbClose(db);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(Sqlite, TwoWritersAtOnceBothSucceed) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    // The database is created and closed before the forks, so the writers compete over adding
    // records and not over creating files, and no open connection is inherited.
    zoldbClose(db);
    constexpr int kEach = 12;
    std::vector<Pkg> pkgs;
    for (int w = 0; w < 2; w++)
        for (int i = 0; i < kEach; i++)
            pkgs.push_back(Pkg{"w" + std::to_string(w) + "-" + std::to_string(i), "1", "1",
                               {"/usr/share/w/shared", "/usr/bin/w" + std::to_string(w) + std::to_string(i)}});
    // The headers are built once, before the forks, and each child uses its own half: writer 1 at
    // i = 2 takes element 1 * 12 + 2 = 14.
    std::vector<Header> headers = makeHeaders(pkgs);
    pid_t kids[2];
    for (int w = 0; w < 2; w++) {
        kids[w] = fork();
        ASSERT_GE(kids[w], 0);
        if (kids[w] == 0) {
            // A child that hangs on a lock is killed after 240 seconds, so the parent's waitpid
            // returns and reports a failure.
            alarm(240);
            zoldb d = nullptr;
            // Each writer opens the database after the fork and so has connections of its own.
            // Exit code 2 stands for a failed open and 3 for a failed add.
            if (zoldbOpen(root.c_str(), &d, O_RDWR | O_CREAT, 0644) != 0)
                _exit(2);
            for (int i = 0; i < kEach; i++)
                if (zoldbAdd(d, 0, headers[static_cast<size_t>(w * kEach + i)], nullptr, nullptr) != 0)
                    _exit(3);
            zoldbClose(d);
            _exit(0);
        }
    }
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    db = open(O_RDONLY);
    ASSERT_NE(db, nullptr);
    std::set<unsigned> numbers;
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
    while (Header h = zoldbNextIterator(mi))
        numbers.insert(headerGetInstance(h));
    zoldbFreeIterator(mi);
    EXPECT_EQ(numbers.size(), 2u * kEach);
    // 24 different numbers with 24 as the highest mean that 1 to 24 were each given out once. Two
    // writers reading the same counter value would leave fewer.
    EXPECT_EQ(*numbers.rbegin(), 2u * kEach);
    // All 24 packages own this file, so they share one entry that each add must read, extend and
    // write back. If two writers did that at the same time, items would be lost and the count
    // would be lower.
    EXPECT_EQ(zoldbGetIteratorCount(mi = zoldbInitIterator(db, ZOLTAG_BASENAMES, "/usr/share/w/shared", 0)),
              2 * kEach);
    zoldbFreeIterator(mi);
    zoldbClose(db);
    for (Header h : headers)
        headerFree(h);
}

} // namespace
