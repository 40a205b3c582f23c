// Virtual tags against crafted headers, the malformed ones included: a
// header with bad counts, types or indexes must give no value, never a read
// out of bounds (the sanitizers watch).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/tagext.h"
#include "lib/tagext_internal.h"
#include "qf_helpers.h"

using namespace qftest;

namespace {

// ZOLTAG_SOURCEZOL makes this a binary package, and no epoch is set. Each call builds a new
// header, which a test may change freely.
HeaderPtr nevrHeader() {
    HeaderPtr h(headerNew());
    putStr(h.get(), ZOLTAG_NAME, "foo");
    putStr(h.get(), ZOLTAG_VERSION, "1.0");
    putStr(h.get(), ZOLTAG_RELEASE, "2");
    putStr(h.get(), ZOLTAG_ARCH, "i386");
    putStr(h.get(), ZOLTAG_SOURCEZOL, "foo-1.0-2.src.zol");
    return h;
}

// build fills an empty header, and tag is then read from it with virtual tags allowed. In want, ""
// and "(none)" differ: one empty element against no value at all.
struct Crafted {
    const char *what;
    std::function<void(Header)> build;
    zolTagVal tag;
    const char *want; // elements joined by "|", or "(none)"
};

void runTable(const std::vector<Crafted> &cases) {
    for (const Crafted &c : cases) {
        HeaderPtr h(headerNew());
        c.build(h.get());
        EXPECT_EQ(getText(h.get(), c.tag), c.want) << c.what;
    }
}

TEST(VirtualTags, FileNames) {
    // Just the indexes vary, against two names and two directories. idx is captured by value
    // because the inner function runs later, in runTable, when the parameter is gone.
    auto files = [](std::vector<uint64_t> idx) {
        return [idx](Header h) {
            putStrings(h, ZOLTAG_BASENAMES, {"a", "b"});
            putStrings(h, ZOLTAG_DIRNAMES, {"/usr/bin/", "/etc/"});
            putU32(h, ZOLTAG_DIRINDEXES, idx);
        };
    };
    // With two directories, 0 and 1 are the valid indexes. 2 is past the end, and so is
    // 0xffffffff, which taken as signed would be -1 and slip through a check of the upper bound
    // alone. One bad index voids the whole list, the good file included.
    runTable({
        {"indexes choose the directory", files({1, 0}), ZOLTAG_FILENAMES, "/etc/a|/usr/bin/b"},
        {"index past the directories", files({0, 2}), ZOLTAG_FILENAMES, "(none)"},
        {"negative index", files({0, 0xffffffff}), ZOLTAG_FILENAMES, "(none)"},
        {"fewer indexes than names", files({0}), ZOLTAG_FILENAMES, "(none)"},
        {"more indexes than names", files({0, 0, 1}), ZOLTAG_FILENAMES, "(none)"},
        {"indexes of the wrong type",
         [](Header h) {
             putStrings(h, ZOLTAG_BASENAMES, {"a"});
             putStrings(h, ZOLTAG_DIRNAMES, {"/"});
             // The count of 1 looks right, but there are two bytes of storage where a 32-bit index
             // needs four, so the type has to be checked before the data is read.
             putRaw(h, ZOLTAG_DIRINDEXES, Value::num(ZOLTYPE_INT16, {0}));
         },
         ZOLTAG_FILENAMES, "(none)"},
        {"directory names as one string",
         [](Header h) {
             putStrings(h, ZOLTAG_BASENAMES, {"a"});
             // A single STRING container points at the characters themselves, not at an array of
             // pointers, so reading it as an array would take text for an address.
             putStr(h, ZOLTAG_DIRNAMES, "/");
             putU32(h, ZOLTAG_DIRINDEXES, {0});
         },
         ZOLTAG_FILENAMES, "(none)"},
        {"base names as numbers",
         [](Header h) {
             putU32(h, ZOLTAG_BASENAMES, {1});
             putStrings(h, ZOLTAG_DIRNAMES, {"/"});
             putU32(h, ZOLTAG_DIRINDEXES, {0});
         },
         ZOLTAG_FILENAMES, "(none)"},
        {"no directories", [](Header h) { putStrings(h, ZOLTAG_BASENAMES, {"a"}); putU32(h, ZOLTAG_DIRINDEXES, {0}); },
         ZOLTAG_FILENAMES, "(none)"},
        {"no files", [](Header) {}, ZOLTAG_FILENAMES, "(none)"},
        {"original names",
         [](Header h) {
             putStrings(h, ZOLTAG_ORIGBASENAMES, {"x"});
             putStrings(h, ZOLTAG_ORIGDIRNAMES, {"/opt/"});
             putU32(h, ZOLTAG_ORIGDIRINDEXES, {0});
         },
         ZOLTAG_ORIGFILENAMES, "/opt/x"},
        {"original names, bad index",
         [](Header h) {
             putStrings(h, ZOLTAG_ORIGBASENAMES, {"x"});
             putStrings(h, ZOLTAG_ORIGDIRNAMES, {"/opt/"});
             putU32(h, ZOLTAG_ORIGDIRINDEXES, {1});
         },
         ZOLTAG_ORIGFILENAMES, "(none)"},
    });

    // A package whose region is sound but whose dribble replaces the
    // directory indexes with one out of range, through a query format as
    // "-qp --qf '[%{FILENAMES}\n]'" runs it.
    HeaderPtr h = loadBlob(R"({"region": 63, "entries": [
      [1117, "STRING_ARRAY", ["a", "b"]], [1118, "STRING_ARRAY", ["/"]], [1116, "INT32", [0, 0]]
    ], "dribbles": [[1116, "INT32", [0, 7]]]})");
    // The load has to succeed: the bad index gets past it and must be caught when the file names
    // are built.
    ASSERT_NE(h.get(), nullptr);
    EXPECT_EQ(expand(h.get(), "[%{FILENAMES}\\n]"), "");
    EXPECT_EQ(expand(h.get(), "%{#FILENAMES}"), "(none)");
}

TEST(VirtualTags, Triggers) {
    // names, idx, flags and versions are parallel, with one element for each trigger. scripts has
    // a length of its own, and idx says which script a trigger belongs to.
    auto triggers = [](std::vector<std::string> names, std::vector<uint64_t> idx, std::vector<uint64_t> flags,
                       std::vector<std::string> versions, std::vector<std::string> scripts) {
        return [=](Header h) {
            // An empty list leaves its tag out altogether, which is how the rows without names,
            // indexes, versions or scripts are made.
            if (!names.empty())
                putStrings(h, ZOLTAG_TRIGGERNAME, names);
            if (!idx.empty())
                putU32(h, ZOLTAG_TRIGGERINDEX, idx);
            if (!flags.empty())
                putU32(h, ZOLTAG_TRIGGERFLAGS, flags);
            if (!versions.empty())
                putStrings(h, ZOLTAG_TRIGGERVERSION, versions);
            if (!scripts.empty())
                putStrings(h, ZOLTAG_TRIGGERSCRIPTS, scripts);
        };
    };
    // The result has one element for each script, not for each trigger: indexes 1, 0, 1 send b to
    // the first script and a and c to the second, hence "b|a < 1, c = 3". The low flag bits choose
    // the comparison: 0xc prints >=, 2 prints < and 8 prints =; without them the bare name is
    // left. A script without triggers keeps its place as an empty element, and an index past the
    // scripts drops its trigger, but lists of uneven length void the value.
    runTable({
        {"one script, two triggers", triggers({"foo", "bar"}, {0, 0}, {0x1000c, 0x10000}, {"1.0", ""}, {"s"}),
         ZOLTAG_TRIGGERCONDS, "foo >= 1.0, bar"},
        {"two scripts", triggers({"a", "b", "c"}, {1, 0, 1}, {0x20002, 0x10000, 0x40008}, {"1", "", "3"}, {"s0", "s1"}),
         ZOLTAG_TRIGGERCONDS, "b|a < 1, c = 3"},
        {"kinds of two scripts", triggers({"a", "b"}, {1, 0}, {0x2000000, 0x20000}, {"", ""}, {"s0", "s1"}),
         ZOLTAG_TRIGGERTYPE, "un|prein"},
        {"a script no trigger names", triggers({"a"}, {0}, {0x10000}, {""}, {"s0", "s1"}), ZOLTAG_TRIGGERCONDS, "a|"},
        {"a script no trigger names, kinds", triggers({"a"}, {1}, {0x40000}, {""}, {"s0", "s1"}),
         ZOLTAG_TRIGGERTYPE, "|postun"},
        {"index past the scripts", triggers({"a"}, {5}, {0x10000}, {""}, {"s0"}), ZOLTAG_TRIGGERCONDS, ""},
        {"fewer flags than names", triggers({"a", "b"}, {0, 0}, {0x10000}, {"", ""}, {"s"}), ZOLTAG_TRIGGERCONDS, "(none)"},
        {"fewer flags than indexes", triggers({"a", "b"}, {0, 0}, {0x10000}, {"", ""}, {"s"}), ZOLTAG_TRIGGERTYPE, "(none)"},
        {"fewer versions than names", triggers({"a", "b"}, {0, 0}, {8, 8}, {"1"}, {"s"}), ZOLTAG_TRIGGERCONDS, "(none)"},
        {"fewer indexes than names", triggers({"a", "b"}, {0}, {8, 8}, {"1", "2"}, {"s"}), ZOLTAG_TRIGGERCONDS, "(none)"},
        {"no versions", triggers({"a"}, {0}, {8}, {}, {"s"}), ZOLTAG_TRIGGERCONDS, "(none)"},
        {"no scripts", triggers({"a"}, {0}, {8}, {"1"}, {}), ZOLTAG_TRIGGERCONDS, "(none)"},
        {"no names", triggers({}, {0}, {8}, {"1"}, {"s"}), ZOLTAG_TRIGGERCONDS, "(none)"},
        {"no indexes", triggers({"a"}, {}, {8}, {"1"}, {"s"}), ZOLTAG_TRIGGERTYPE, "(none)"},
        {"flags of the wrong type",
         [](Header h) {
             putStrings(h, ZOLTAG_TRIGGERNAME, {"a"});
             putU32(h, ZOLTAG_TRIGGERINDEX, {0});
             putStrings(h, ZOLTAG_TRIGGERFLAGS, {"8"});
             putStrings(h, ZOLTAG_TRIGGERVERSION, {"1"});
             putStrings(h, ZOLTAG_TRIGGERSCRIPTS, {"s"});
         },
         ZOLTAG_TRIGGERCONDS, "(none)"},
        {"names as one string",
         [](Header h) {
             putStr(h, ZOLTAG_TRIGGERNAME, "a");
             putU32(h, ZOLTAG_TRIGGERINDEX, {0});
             putU32(h, ZOLTAG_TRIGGERFLAGS, {8});
             putStrings(h, ZOLTAG_TRIGGERVERSION, {"1"});
             putStrings(h, ZOLTAG_TRIGGERSCRIPTS, {"s"});
         },
         ZOLTAG_TRIGGERCONDS, "(none)"},
    });
}

TEST(VirtualTags, NumbersAndSizes) {
    // A value stored under the tag itself wins over one worked out from another tag, as 1ull << 40
    // does over the size 1. Without an epoch ZOLTAG_EPOCHNUM is 0, while ZOLTAG_EPOCH has no
    // value. The colours 1, 2 and 0x10 combine to 0x13, of which 0x10 is dropped, leaving 3.
    runTable({
        {"long size widens without sign", [](Header h) { putU32(h, ZOLTAG_SIZE, {4294967295u}); }, ZOLTAG_LONGSIZE,
         "4294967295"},
        {"stored long size wins",
         [](Header h) {
             putU32(h, ZOLTAG_SIZE, {1});
             putRaw(h, ZOLTAG_LONGSIZE, Value::num(ZOLTYPE_INT64, {1ull << 40}));
         },
         ZOLTAG_LONGSIZE, "1099511627776"},
        {"long file sizes", [](Header h) { putU32(h, ZOLTAG_FILESIZES, {1, 4294967295u}); }, ZOLTAG_LONGFILESIZES,
         "1|4294967295"},
        {"long archive size", [](Header h) { putU32(h, ZOLTAG_ARCHIVESIZE, {5}); }, ZOLTAG_LONGARCHIVESIZE, "5"},
        {"long signature size", [](Header h) { putU32(h, ZOLTAG_SIGSIZE, {6}); }, ZOLTAG_LONGSIGSIZE, "6"},
        {"size of the wrong type", [](Header h) { putStr(h, ZOLTAG_SIZE, "12"); }, ZOLTAG_LONGSIZE, "(none)"},
        {"no size", [](Header) {}, ZOLTAG_LONGSIZE, "(none)"},
        {"epoch number without epoch", [](Header) {}, ZOLTAG_EPOCHNUM, "0"},
        {"epoch number", [](Header h) { putU32(h, ZOLTAG_EPOCH, {3}); }, ZOLTAG_EPOCHNUM, "3"},
        {"no epoch", [](Header) {}, ZOLTAG_EPOCH, "(none)"},
        {"header colour", [](Header h) { putU32(h, ZOLTAG_FILECOLORS, {1, 2, 0x10}); }, ZOLTAG_HEADERCOLOR, "3"},
        {"colour without files", [](Header) {}, ZOLTAG_HEADERCOLOR, "0"},
        {"record number", [](Header h) { headerSetInstance(h, 42); }, ZOLTAG_DBINSTANCE, "42"},
        {"first prefix", [](Header h) { putStrings(h, ZOLTAG_INSTPREFIXES, {"/opt", "/usr"}); }, 1058, "/opt"},
        {"stored first prefix",
         [](Header h) {
             putStrings(h, ZOLTAG_INSTPREFIXES, {"/opt"});
             putStr(h, 1058, "/srv");
         },
         1058, "/srv"},
        {"no prefix", [](Header) {}, 1058, "(none)"},
    });

    // The epoch number keeps its own tag.
    HeaderPtr h(headerNew());
    putU32(h.get(), ZOLTAG_EPOCH, {3});
    zoltd td = zoltdNew();
    // The number comes from the epoch entry, so a container handed back as that entry filled it
    // would carry ZOLTAG_EPOCH.
    ASSERT_EQ(headerGet(h.get(), ZOLTAG_EPOCHNUM, td, HEADERGET_EXT), 1);
    EXPECT_EQ(zoltdTag(td), ZOLTAG_EPOCHNUM);
    zoltdFreeData(td);
    zoltdFree(td);
}

TEST(VirtualTags, Verbose) {
    HeaderPtr h(headerNew());
    // The mask outlives this test, so the old one is kept and put back at the end. The header
    // stays empty throughout: the value follows the mask.
    uint32_t old = zollogSetMask(0);
    EXPECT_EQ(getText(h.get(), ZOLTAG_VERBOSE), "(none)");
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_INFO));
    EXPECT_EQ(getText(h.get(), ZOLTAG_VERBOSE), "1");
    zollogSetMask(old);
}

TEST(VirtualTags, NameStrings) {
    // The epoch shows in nevra, nevr and evr, but not in nvra and nvr. A missing name takes its
    // dash with it. A missing architecture becomes "src" for a source package and is left out for
    // a binary one.
    struct Case {
        const char *what;
        std::function<void(Header)> change;
        const char *nevra, *nevr, *nvra, *nvr, *evr;
    } cases[] = {
        {"binary, no epoch", [](Header) {}, "foo-1.0-2.i386", "foo-1.0-2", "foo-1.0-2.i386", "foo-1.0-2", "1.0-2"},
        {"epoch 2", [](Header h) { putU32(h, ZOLTAG_EPOCH, {2}); }, "foo-2:1.0-2.i386", "foo-2:1.0-2",
         "foo-1.0-2.i386", "foo-1.0-2", "2:1.0-2"},
        {"source without architecture",
         [](Header h) {
             headerDel(h, ZOLTAG_ARCH);
             headerDel(h, ZOLTAG_SOURCEZOL);
         },
         "foo-1.0-2.src", "foo-1.0-2", "foo-1.0-2.src", "foo-1.0-2", "1.0-2"},
        {"binary without architecture", [](Header h) { headerDel(h, ZOLTAG_ARCH); }, "foo-1.0-2", "foo-1.0-2",
         "foo-1.0-2", "foo-1.0-2", "1.0-2"},
        {"no name", [](Header h) { headerDel(h, ZOLTAG_NAME); }, "1.0-2.i386", "1.0-2", "1.0-2.i386", "1.0-2", "1.0-2"},
    };
    for (const Case &c : cases) {
        HeaderPtr h = nevrHeader();
        c.change(h.get());
        EXPECT_EQ(getText(h.get(), ZOLTAG_NEVRA), c.nevra) << c.what;
        EXPECT_EQ(getText(h.get(), ZOLTAG_NEVR), c.nevr) << c.what;
        EXPECT_EQ(getText(h.get(), ZOLTAG_NVRA), c.nvra) << c.what;
        EXPECT_EQ(getText(h.get(), ZOLTAG_NVR), c.nvr) << c.what;
        EXPECT_EQ(getText(h.get(), ZOLTAG_EVR), c.evr) << c.what;
    }
}

// A message catalogue file with the given translations.
void writeCatalog(const std::filesystem::path &path, std::map<std::string, std::string> msgs) {
    std::filesystem::create_directories(path.parent_path());
    uint32_t n = (uint32_t)msgs.size();
    // Seven 32-bit words make the 28-byte header, and a table row is a length and an offset, 8
    // bytes. With one message the tables start at 28 and 36 and the strings at 44, so
    // "foo(Summary)", 12 bytes and a terminator, puts its translation at 57.
    uint32_t origTab = 28, transTab = origTab + 8 * n, strings = transTab + 8 * n;
    std::string head, tabs1, tabs2, data;
    auto u32 = [](std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); };
    u32(head, 0x950412de);
    u32(head, 0);
    u32(head, n);
    u32(head, origTab);
    u32(head, transTab);
    // The two zeros are the size and the offset of the hash table: there is none, so gettext
    // searches the sorted originals.
    u32(head, 0);
    u32(head, 0);
    // std::map yields its keys sorted, as the format demands of the originals. Both loops keep
    // that order, so a row in one table belongs to the same row in the other. The lengths leave
    // out the terminator, while data includes it.
    for (auto &[k, v] : msgs) {
        u32(tabs1, (uint32_t)k.size());
        u32(tabs1, strings + (uint32_t)data.size());
        data += k + '\0';
    }
    for (auto &[k, v] : msgs) {
        u32(tabs2, (uint32_t)v.size());
        u32(tabs2, strings + (uint32_t)data.size());
        data += v + '\0';
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // gettext opens it.
    std::ofstream(path, std::ios::binary) << head << tabs1 << tabs2 << data;
}

TEST(VirtualTags, TranslatedSummary) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(ZOL_BINARY_DIR) / "qf-locale";
    // The look-up takes two steps: "foo(Summary)", the package name with the tag, gives the
    // English text, and that text is in turn the key in the catalogue of the user's language.
    writeCatalog(dir / "en_US/LC_MESSAGES/qfdomain.mo", {{"foo(Summary)", "A foo"}});
    writeCatalog(dir / "de/LC_MESSAGES/qfdomain.mo", {{"A foo", "Ein Foo"}});
    bindtextdomain("qfdomain", dir.c_str());
    bindtextdomain("qfempty", dir.c_str());

    // "LANGUAGE" is ignored in the "C" locale.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    setenv("LANGUAGE", "de", 1);

    HeaderPtr h = nevrHeader();
    headerAddI18NString(h.get(), ZOLTAG_SUMMARY, "stored summary", "C");
    headerAddI18NString(h.get(), ZOLTAG_GROUP, "stored group", "C");
    auto lookup = [&](zolTagVal tag, const char *domains) {
        zoltd td = zoltdNew();
        td->tag = tag;
        std::string r = qfI18nLookup(h.get(), td, domains) ? zoltdGetString(td) : "(none)";
        zoltdFreeData(td);
        zoltdFree(td);
        return r;
    };
    // The list is tried in order: "qfempty" is bound but has no catalogue, so the search has to go
    // on to "qfdomain".
    EXPECT_EQ(lookup(ZOLTAG_SUMMARY, "qfempty:qfdomain"), "Ein Foo");
    // The user's "LANGUAGE" is back after the English look-up.
    EXPECT_STREQ(getenv("LANGUAGE"), "de");
    EXPECT_EQ(lookup(ZOLTAG_SUMMARY, "qfempty"), "stored summary");
    EXPECT_EQ(lookup(ZOLTAG_GROUP, "qfdomain"), "stored group");
    EXPECT_EQ(lookup(ZOLTAG_SUMMARY, ""), "stored summary");

    // Through the macro and headerGet.
    EXPECT_EQ(getText(h.get(), ZOLTAG_SUMMARY), "stored summary");
    // Until now headerGet gave the stored text in spite of the German setting; naming the domain
    // in the macro brings in the catalogues.
    addMacro(nullptr, "_i18ndomains", nullptr, "qfdomain", 0);
    EXPECT_EQ(getText(h.get(), ZOLTAG_SUMMARY), "Ein Foo");
    unsetenv("LANGUAGE");
    EXPECT_EQ(getText(h.get(), ZOLTAG_SUMMARY), "A foo");
    // A variable that was not set before the look-up must be unset again, not left behind with an
    // empty or English value.
    EXPECT_EQ(getenv("LANGUAGE"), nullptr);
    // Macros and locale belong to the whole process, so both are put back for the tests that
    // follow.
    delMacro(nullptr, "_i18ndomains");
    setlocale(LC_ALL, "C");
}

} // namespace
