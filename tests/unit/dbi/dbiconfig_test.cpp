// Index options: option strings to configurations and messages, the macro
// cascade, the forced defaults, and the flag texts of debug lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/dbiconfig.h"
#include "lib/dbiconfig_internal.h"
#include "lib/zoltag.h"

namespace {

// Collects the logged messages ("error: ..." style prefixes left out).
class Messages {
  public:
    // Messages go to one callback at a time, and it holds a pointer to this object. Two collectors
    // must therefore not overlap, which is why the tests build one per case in a scope of its own.
    Messages() { zollogSetCallback(collect, this); }
    ~Messages() {
        // The callback is taken out before the object goes, or later messages would be appended to
        // a dead string.
        zollogSetCallback(nullptr, nullptr);
        zollogClose();
    }
    const std::string &text() const { return text_; }

  private:
    // Static, because the log takes a plain function; the object comes back through data.
    static int collect(zollogRec *rec, void *data) {
        auto *self = static_cast<Messages *>(data);
        // The level prefix is put in front of the text and nothing is added behind it, so expected
        // strings begin with "error: " or "warning: " and bring their own newline. A null message
        // adds just the prefix.
        self->text_ += std::string(zollogLevelPrefix(rec->level)) + (rec->message ? rec->message : "");
        return 0;
    }
    std::string text_;
};

// The quotes keep an empty string, shown as "", apart from a pointer that was not set, shown as
// NULL.
std::string orNull(const char *s) { return s ? std::string("\"") + s + "\"" : "NULL"; }

// One option string, the configuration field it should affect, and the exact log text it should
// cause.
struct ParseCase {
    const char *text;
    std::function<int(const dbiIndex_s &)> field; // NULL: only the messages
    int want;
    const char *messages;
};

// Runs each string through the parser alone, without macros or forced defaults, so a field that is
// not mentioned stays 0.
TEST(DbiOptions, OptionTextsToConfigurations) {
    // Of two types the later wins, so "btree  recno" gives DB_RECNO. 4096Mb is 4096 * 2^20 = 2^32,
    // which would wrap to 0 in 32 bits, and 4294967808 is 2^32 + 512, which would pass as 512;
    // both must be refused. For shmkey the largest int is refused as well, so 0x7ffffffe is the
    // highest value accepted here. The verify case adds up two switches as 1 + 2 * 1 = 3.
    const ParseCase cases[] = {
        {"hash", [](auto &d) { return d.dbi_type; }, DB_HASH, ""},
        {"btree  recno", [](auto &d) { return d.dbi_type; }, DB_RECNO, ""},
        {"mpool:cdb", [](auto &d) { return d.dbi_eflags; }, DB_INIT_MPOOL | DB_INIT_CDB, ""},
        {"create thread", [](auto &d) { return d.dbi_oeflags; }, DB_CREATE | DB_THREAD, ""},
        {"rdonly:nommap", [](auto &d) { return d.dbi_oflags; }, DB_RDONLY | DB_NOMMAP, ""},
        {"txn_sync", [](auto &d) { return d.dbi_tflags; }, DB_TXN_SYNC, ""},
        // Negation clears flag bits; an even number of '!' sets them.
        {"mpool:cdb:!cdb", [](auto &d) { return d.dbi_eflags; }, DB_INIT_MPOOL, ""},
        {"!!cdb", [](auto &d) { return d.dbi_eflags; }, DB_INIT_CDB, ""},
        {"cdb:!!!cdb", [](auto &d) { return d.dbi_eflags; }, 0, ""},
        // Numbers: base 0 and the Mb/Kb suffixes in any case.
        {"pagesize=4096", [](auto &d) { return d.dbi_pagesize; }, 4096, ""},
        {"pagesize=4kb", [](auto &d) { return d.dbi_pagesize; }, 4096, ""},
        {"pagesize=0x200", [](auto &d) { return d.dbi_pagesize; }, 512, ""},
        {"perms=0644", [](auto &d) { return d.dbi_perms; }, 0644, ""},
        {"cachesize=2Mb", [](auto &d) { return d.dbi_cachesize; }, 2097152, ""},
        {"mp_size=3MB", [](auto &d) { return d.dbi_cachesize; }, 3 << 20, ""},
        {"mp_mmapsize=8Mb", [](auto &d) { return d.dbi_mmapsize; }, 8 << 20, ""},
        {"h_nelem=-5", [](auto &d) { return d.dbi_h_nelem; }, -5, ""},
        {"shmkey=0x7ffffffe", [](auto &d) { return d.dbi_shmkey; }, 0x7ffffffe, ""},
        // Bad numbers are skipped with a message; what came before stays.
        {"pagesize=512:pagesize=4x", [](auto &d) { return d.dbi_pagesize; }, 512,
         "error: pagesize has invalid numeric value, skipped\n"},
        {"pagesize", [](auto &d) { return d.dbi_pagesize; }, 0,
         "error: pagesize has invalid numeric value, skipped\n"},
        {"re_len=0x", [](auto &d) { return d.dbi_re_len; }, 0,
         "error: re_len has invalid numeric value, skipped\n"},
        {"shmkey=2147483647", [](auto &d) { return d.dbi_shmkey; }, 0,
         "error: shmkey has too large or too small long value, skipped\n"},
        {"shmkey=-99999999999999999999", [](auto &d) { return d.dbi_shmkey; }, 0,
         "error: shmkey has too large or too small long value, skipped\n"},
        // A suffix must not wrap a 32-bit size to a small one.
        {"cachesize=4096Mb", [](auto &d) { return d.dbi_cachesize; }, 0,
         "error: cachesize has too large or too small long value, skipped\n"},
        {"pagesize=4294967808", [](auto &d) { return d.dbi_pagesize; }, 0,
         "error: pagesize has too large or too small long value, skipped\n"},
        // Switches and plain values.
        {"verify:usedbenv", [](auto &d) { return d.dbi_verify_on_close + 2 * d.dbi_use_dbenv; }, 3, ""},
        {"verbose", [](auto &d) { return d.dbi_verbose; }, -1, ""},
        {"deadlock:waitsfor", [](auto &d) { return d.dbi_verbose; }, DB_VERB_DEADLOCK | DB_VERB_WAITSFOR, ""},
        {"lk_youngest", [](auto &d) { return d.dbi_lk_detect; }, DB_LOCK_YOUNGEST, ""},
        {"region_init", [](auto &d) { return d.dbi_region_init; }, 1, ""},
        {"bt_dup:bt_recnum", [](auto &d) { return d.dbi_bt_flags; }, DB_DUP | DB_RECNUM, ""},
        {"h_dupsort", [](auto &d) { return d.dbi_h_flags; }, DB_DUPSORT, ""},
        // Unknown names: the whole token is quoted, the rest still applies.
        {"db3:hash", [](auto &d) { return d.dbi_type; }, DB_HASH,
         "error: unrecognized db option: \"db3\" ignored.\n"},
        {"!nosuch=1 Hash", [](auto &d) { return d.dbi_type; }, 0,
         "error: unrecognized db option: \"!nosuch=1\" ignored.\n"
         "error: unrecognized db option: \"Hash\" ignored.\n"},
        {"=5", nullptr, 0, "error: unrecognized db option: \"=5\" ignored.\n"},
        {"!", nullptr, 0, "error: unrecognized db option: \"!\" ignored.\n"},
        // Separators: white space and ':' (but not ":/"), empty tokens skipped.
        {" :: \t\n\v\f\r btree::", [](auto &d) { return d.dbi_type; }, DB_BTREE, ""},
    };
    for (const ParseCase &c : cases) {
        // A new collector for each case keeps the messages of one string out of the comparison for
        // the next.
        Messages log;
        dbiIndex dbi = dbiConfigParse(c.text);
        // Cases without a field give no usable option and are judged by their message alone.
        if (c.field)
            EXPECT_EQ(c.field(*dbi), c.want) << c.text;
        // The whole log is compared, so an unexpected extra message fails a case even if its value
        // is right.
        EXPECT_EQ(log.text(), c.messages) << c.text;
        dbiConfigFree(dbi);
    }
}

// Options that keep text. A repeated option takes the last value, as "file=a:file=b" gives "b",
// and a name without '=' gives an empty string instead of NULL. Only the first '=' divides name
// from value, so "re_source=a=b" keeps "a=b".
TEST(DbiOptions, TextOptions) {
    struct {
        const char *text;
        std::string file, subfile, tmpdir, errpfx, re_source;
    } cases[] = {
        {"file=Foo:subfile=Bar", "\"Foo\"", "\"Bar\"", "NULL", "NULL", "NULL"},
        {"file=a:file=b", "\"b\"", "NULL", "NULL", "NULL", "NULL"},
        {"tmpdir=/tmp://x", "NULL", "NULL", "\"/tmp://x\"", "NULL", "NULL"},
        {"tmpdir=/a:tmpdir=/b", "NULL", "NULL", "\"/b\"", "NULL", "NULL"},
        {"errpfx re_source=a=b", "NULL", "NULL", "NULL", "\"\"", "\"a=b\""},
    };
    for (const auto &c : cases) {
        Messages log;
        dbiIndex dbi = dbiConfigParse(c.text);
        EXPECT_EQ(orNull(dbi->dbi_file), c.file) << c.text;
        EXPECT_EQ(orNull(dbi->dbi_subfile), c.subfile) << c.text;
        EXPECT_EQ(orNull(dbi->dbi_tmpdir), c.tmpdir) << c.text;
        EXPECT_EQ(orNull(dbi->dbi_errpfx), c.errpfx) << c.text;
        EXPECT_EQ(orNull(dbi->dbi_re_source), c.re_source) << c.text;
        EXPECT_EQ(log.text(), "") << c.text;
        dbiConfigFree(dbi);
    }
}

// The macros of the cascade, defined for one test and removed after it.
class DbiConfig : public ::testing::Test {
  protected:
    // Defines a global macro and notes its name for TearDown. Tests should set macros through
    // this, since one set directly would stay for the tests that follow.
    void define(const char *name, const char *body) {
        addMacro(nullptr, name, nullptr, body, ZOLMIL_GLOBAL);
        defined_.push_back(name);
    }
    void TearDown() override {
        // There is one deletion for each definition, repeats included: a test that defines
        // _dbi_config five times has it deleted five times, so no earlier definition comes to
        // light again.
        for (const std::string &n : defined_)
            delMacro(nullptr, n.c_str());
        zolFreeMacros(nullptr);
    }

  private:
    // A vector and not a set, because the number of times a name was defined matters for the
    // deletions.
    std::vector<std::string> defined_;
};

TEST_F(DbiConfig, BuiltInDefault) {
    Messages log;
    // No macro is defined, so the configuration comes from the built-in string. The null database
    // shows that none is needed for building one.
    dbiIndex dbi = dbiConfigNew(nullptr, ZOLDBI_PACKAGES);
    EXPECT_STREQ(dbi->dbi_file, "Packages");
    EXPECT_EQ(dbi->dbi_type, DB_HASH);
    EXPECT_EQ(dbi->dbi_perms, 0644);
    EXPECT_EQ(dbi->dbi_use_dbenv, 1);
    EXPECT_EQ(dbi->dbi_mmapsize, 16 << 20);
    // Sizes are in bytes: 1 << 20 is 1 MiB here, and the map size above is 16 MiB.
    EXPECT_EQ(dbi->dbi_cachesize, 1 << 20);
    EXPECT_EQ(dbi->dbi_pagesize, 512);
    EXPECT_EQ(dbi->dbi_eflags, DB_INIT_MPOOL | DB_INIT_CDB);
    EXPECT_EQ(dbi->dbi_verbose, -1);
    // An item of the package index is 4 bytes long, where name indexes have 8, as the cascade test
    // shows.
    EXPECT_EQ(dbi->dbi_jlen, 4);
    EXPECT_EQ(dbi->dbi_byteswapped, -1);
    EXPECT_EQ(dbi->dbi_zoltag, ZOLDBI_PACKAGES);
    EXPECT_EQ(dbi->dbi_permit_dups, 0);
    // The built-in string itself carries the word "db3", which the parser does not know, so using
    // the default logs this one line. Tests that expect an empty log define a macro of their own.
    EXPECT_EQ(log.text(), "error: unrecognized db option: \"db3\" ignored.\n");
    dbiConfigFree(dbi);
}

// The index's own macro, then the macro of all indexes, then the default;
// an empty expansion or one still starting with '%' passes to the next.
TEST_F(DbiConfig, CascadeOrder) {
    // Each of the three macros leads to something different to look for: Name stops at its own,
    // Group has an empty one and moves on to _dbi_config, and Basenames has none and moves on too.
    define("_dbi_config_Name", "btree:usedbenv");
    define("_dbi_config_Group", "%{nil}");
    // "usedbenv" is there to keep the forced environment settings out of this test, which is about
    // the order of the macros.
    define("_dbi_config", "recno:usedbenv");
    struct {
        zolTagVal tag;
        int type;
        const char *file;
        int jlen;
    } cases[] = {
        {1000, DB_BTREE, "Name", 8},
        {1016, DB_RECNO, "Group", 8},
        {1117, DB_RECNO, "Basenames", 8},
        {ZOLDBI_PACKAGES, DB_RECNO, "Packages", 4},
        {ZOLDBI_DEPENDS, DB_RECNO, "Depends", 4},
    };
    for (const auto &c : cases) {
        Messages log;
        dbiIndex dbi = dbiConfigNew(nullptr, c.tag);
        EXPECT_EQ(dbi->dbi_type, c.type) << c.file;
        EXPECT_STREQ(dbi->dbi_file, c.file);
        // Items are 8 bytes in the name-like indexes, for record and element, and 4 in Packages
        // and Depends.
        EXPECT_EQ(dbi->dbi_jlen, c.jlen) << c.file;
        EXPECT_EQ(log.text(), "") << c.file;
        dbiConfigFree(dbi);
    }
}

TEST_F(DbiConfig, OnlyTheNamedIndexTakesItsOwnMacro) {
    define("_dbi_config_Name", "btree");
    Messages log;
    dbiIndex name = dbiConfigNew(nullptr, 1000);
    dbiIndex basenames = dbiConfigNew(nullptr, 1117);
    EXPECT_EQ(name->dbi_type, DB_BTREE);
    // Neither an own macro nor _dbi_config exists for Basenames, so DB_HASH comes from the
    // built-in default. The macro for Name must not reach it.
    EXPECT_EQ(basenames->dbi_type, DB_HASH);
    dbiConfigFree(name);
    dbiConfigFree(basenames);
}

// Without "usedbenv" every index shares the environment's settings, which
// replace what the string gave.
TEST_F(DbiConfig, ForcedDefaultsAndPermissions) {
    // In the first row 2Mb and 1Kb are replaced by 1 MiB and 16 MiB, and the switch itself is
    // turned on. The second row has "usedbenv", so its 2 MiB stays and the map size it does not
    // mention is 0. Permissions of 044 give the owner no access and become 0644, whereas 0400 and
    // 0200 leave the owner something and are kept.
    struct {
        const char *config;
        int cachesize, mmapsize, eflags, perms;
        const char *file;
    } cases[] = {
        {"hash:cachesize=2Mb:mmapsize=1Kb", 1 << 20, 16 << 20, DB_INIT_MPOOL, 0644, "Name"},
        {"hash:usedbenv:cachesize=2Mb", 2 << 20, 0, 0, 0644, "Name"},
        {"usedbenv:cdb:perms=0400", 0, 0, DB_INIT_CDB, 0400, "Name"},
        {"usedbenv:perms=044", 0, 0, 0, 0644, "Name"},
        {"usedbenv:perms=0200:file=names.db", 0, 0, 0, 0200, "names.db"},
    };
    for (const auto &c : cases) {
        // Each round defines the same macro again and the newest definition counts. The older ones
        // stay beneath it until TearDown.
        define("_dbi_config", c.config);
        Messages log;
        dbiIndex dbi = dbiConfigNew(nullptr, 1000);
        EXPECT_EQ(dbi->dbi_cachesize, c.cachesize) << c.config;
        EXPECT_EQ(dbi->dbi_mmapsize, c.mmapsize) << c.config;
        EXPECT_EQ(dbi->dbi_eflags, c.eflags) << c.config;
        EXPECT_EQ(dbi->dbi_perms, c.perms) << c.config;
        // The file name is that of the index unless the string gives one, as "names.db" does in
        // the last row.
        EXPECT_STREQ(dbi->dbi_file, c.file) << c.config;
        // The switch reads 1 in each row, whether the string set it or the forced settings did.
        EXPECT_EQ(dbi->dbi_use_dbenv, 1) << c.config;
        dbiConfigFree(dbi);
    }
}

// Duplicate keys would hide all but one entry of a key in a secondary
// index: refused there with a warning, kept for the package index.
TEST_F(DbiConfig, DuplicateKeyOptions) {
    // One duplicate option for each access method, though the type is hash: both sets of flags are
    // checked, whichever type is in use.
    define("_dbi_config", "hash:usedbenv:h_dup:bt_dupsort");
    {
        Messages log;
        dbiIndex dbi = dbiConfigNew(nullptr, 1000);
        EXPECT_EQ(dbi->dbi_permit_dups, 0);
        // The refused bits are cleared from the flags as well as reported, so they cannot reach
        // the database open later.
        EXPECT_EQ(dbi->dbi_h_flags, 0);
        EXPECT_EQ(dbi->dbi_bt_flags, 0);
        // The warnings come in a fixed order, btree options first, although the string names h_dup
        // before bt_dupsort.
        EXPECT_EQ(log.text(),
                  "warning: Name index: option \"bt_dupsort\" ignored: duplicate keys would lose index entries\n"
                  "warning: Name index: option \"h_dup\" ignored: duplicate keys would lose index entries\n");
        dbiConfigFree(dbi);
    }
    {
        Messages log;
        // The same macro now serves the package index, where duplicates are permitted and nothing
        // is logged.
        dbiIndex dbi = dbiConfigNew(nullptr, ZOLDBI_PACKAGES);
        EXPECT_EQ(dbi->dbi_permit_dups, 1);
        EXPECT_EQ(log.text(), "");
        dbiConfigFree(dbi);
    }
}

// The environment argument picks which names apply, and they come out in table order, not in the
// order of the bits. With it set, "joinenv" appears even for mask 0. Bits that no name covers are
// gathered in one hexadecimal number at the end, so DB_INIT_CDB reads "cdb" for an environment but
// "0x80" for a database open.
TEST(DbiFlagsText, NamesInTableOrder) {
    struct {
        int mask;
        int environment;
        const char *want;
    } cases[] = {
        {0, 0, ""},
        {0, 1, "joinenv"},
        {DB_INIT_MPOOL | DB_INIT_CDB, 1, "cdb:mpool:joinenv"},
        // The first name of a shared bit takes it (create before force).
        {DB_CREATE, 1, "create:joinenv"},
        {DB_CREATE | DB_RDONLY, 0, "create:rdonly"},
        {DB_THREAD | DB_EXCL | DB_TRUNCATE, 0, "thread:excl:truncate"},
        {DB_THREAD | 0x40000000, 0, "thread:0x40000000"},
        // Environment bits are not database open flags.
        {DB_INIT_CDB, 0, "0x80"},
        {DB_PRIVATE | DB_SYSTEM_MEM, 1, "joinenv:shared:private"},
    };
    for (const auto &c : cases) {
        // The text is allocated for the caller, who releases it with zolFree.
        char *text = dbiFlagsText(c.mask, c.environment);
        // std::hex applies to the failure message, where a mask is easier to compare with the flag
        // constants in hexadecimal.
        EXPECT_STREQ(text, c.want) << std::hex << c.mask << " env " << c.environment;
        zolFree(text);
    }
}

} // namespace
