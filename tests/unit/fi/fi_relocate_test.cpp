// Relocation of a header's file list by (old path, new path) pairs.
#include <gtest/gtest.h>

#include "fi_helpers.h"

using namespace fitest;

namespace {

// Builds a header from full paths, relocates it in place by pairs of old and new paths, and reads
// the outcome back as text. The table compares four views of that outcome: the new names, the
// saved original names, the installation prefixes and the action set for each file. A null new
// path in a pair excludes the old path instead of moving it. A second test checks that a damaged
// file list is not touched.
struct Pair {
    const char *oldPath;
    const char *newPath;
};

// The first three texts join their values with "|" and read "(none)" when the header lacks the
// tag. actions holds one number per file without separators, so it can be read by position only
// while the action codes have one digit.
struct Result {
    std::string files, orig, instPrefixes, actions;
};

// Relocates a package of the given files (full paths, sorted) and
// prefixes by the pairs (sorted by old path, as elements store them).
Result relocate(const std::vector<std::string> &paths, const std::vector<std::string> &prefixes,
                const std::vector<Pair> &pairs) {
    std::vector<std::string> dirs, bases;
    std::vector<long long> indexes;
    for (const std::string &p : paths) {
        // The split keeps the slash with the directory: /opt/bin/x gives /opt/bin/ and x, and a
        // file directly below the root gets the directory "/".
        size_t slash = p.rfind('/');
        std::string dir = p.substr(0, slash + 1);
        // Only the last directory is compared, so files of one directory must stand together or it
        // would be listed twice. /opt/bin/x and /opt/doc give the directories /opt/bin/ and /opt/
        // with indexes 0 and 1.
        if (dirs.empty() || dirs.back() != dir)
            dirs.push_back(dir);
        indexes.push_back((long long)dirs.size() - 1);
        bases.push_back(p.substr(slash + 1));
    }
    Desc d;
    d.str(ZOLTAG_NAME, "p").str(ZOLTAG_SOURCEZOL, "p.src.zol");
    d.strs(ZOLTAG_BASENAMES, bases).strs(ZOLTAG_DIRNAMES, dirs).nums(ZOLTAG_DIRINDEXES, "INT32", indexes);
    std::vector<long long> modes(paths.size(), 0100644);
    d.nums(ZOLTAG_FILEMODES, "INT16", modes);
    // Without prefixes the tag is left out altogether, which is why such rows expect "(none)" for
    // the installation prefixes.
    if (!prefixes.empty())
        d.strs(ZOLTAG_PREFIXES, prefixes);
    qftest::HeaderPtr h = d.header();

    std::vector<zolRelocation> relocs;
    for (const Pair &p : pairs)
        relocs.push_back({const_cast<char *>(p.oldPath), const_cast<char *>(p.newPath)});
    // A pair of null pointers ends the array. The count passed below does not include it.
    relocs.push_back({nullptr, nullptr});
    zolfs fs = zolfsNew((uint32_t)paths.size(), TR_ADDED);
    zolfiRelocate(pairs.empty() ? nullptr : relocs.data(), (int)pairs.size(), fs, h.get());

    Result r;
    r.files = qftest::getText(h.get(), ZOLTAG_FILENAMES);
    r.orig = qftest::getText(h.get(), ZOLTAG_ORIGFILENAMES);
    r.instPrefixes = qftest::getText(h.get(), ZOLTAG_INSTPREFIXES);
    // The actions live in the file state set and not in the header, so they must be read before
    // zolfsFree.
    for (size_t k = 0; k < paths.size(); k++)
        r.actions += std::to_string(zolfsGetAction(fs, (uint32_t)k));
    zolfsFree(fs);
    // The relocated list still makes a well-formed set.
    FiPtr fi(zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, ZOLFI_NONE));
    EXPECT_TRUE(fi);
    return r;
}

// Where /opt and /opt/lib both match /opt/lib/y, the longer one gives /lib64/y. A path is moved
// once: /opt/bin/x becomes /usr/local/bin/x and stays there, although the pair for /usr would
// match the result. In the exclusion row "0990" marks /opt/doc and the file below it, but not
// /opt/docs/y, because a match has to end at a whole path component. Excluded files keep their
// names in the header.
TEST(Relocate, Table) {
    const struct {
        const char *what;
        std::vector<std::string> paths, prefixes;
        std::vector<Pair> pairs;
        const char *files, *orig, *instPrefixes, *actions;
    } rows[] = {
        {"a prefix moves its directories",
         {"/opt/bin/x", "/opt/lib/y"}, {"/opt"}, {{"/opt", "/usr/local"}},
         "/usr/local/bin/x|/usr/local/lib/y", "/opt/bin/x|/opt/lib/y", "/usr/local", "00"},
        {"an exclusion skips the path and everything below it",
         {"/opt/bin/x", "/opt/doc", "/opt/doc/README", "/opt/docs/y"}, {"/opt"}, {{"/opt/doc", nullptr}},
         "/opt/bin/x|/opt/doc|/opt/doc/README|/opt/docs/y", "(none)", "/opt", "0990"},
        {"a single file changes its base name",
         {"/etc/a.conf", "/etc/c.conf"}, {}, {{"/etc/a.conf", "/etc/b.conf"}},
         "/etc/b.conf|/etc/c.conf", "/etc/a.conf|/etc/c.conf", "(none)", "00"},
        {"the longest old path wins",
         {"/opt/bin/x", "/opt/lib/y"}, {"/opt"}, {{"/opt", "/usr/local"}, {"/opt/lib", "/lib64"}},
         "/usr/local/bin/x|/lib64/y", "/opt/bin/x|/opt/lib/y", "/usr/local", "00"},
        {"a new path below another old path is not moved again",
         {"/opt/bin/x", "/usr/share/z"}, {"/opt", "/usr"}, {{"/opt", "/usr/local"}, {"/usr", "/x"}},
         "/usr/local/bin/x|/x/share/z", "/opt/bin/x|/usr/share/z", "/usr/local|/x", "00"},
        {"the root pair moves everything",
         {"/usr/bin/a"}, {}, {{"/", "/alt"}},
         "/alt/usr/bin/a", "/usr/bin/a", "(none)", "0"},
        {"a file moved directly below the root",
         {"/opt/tool"}, {}, {{"/opt/tool", "/tool"}},
         "/tool", "/opt/tool", "(none)", "0"},
        {"a file moved by name keeps its new path when its directory moves",
         {"/etc/a.conf", "/etc/c"}, {"/etc"}, {{"/etc", "/x"}, {"/etc/a.conf", "/etc/b.conf"}},
         "/etc/b.conf|/x/c", "/etc/a.conf|/etc/c", "/x", "00"},
        {"a prefix that no pair names stays; an excluded prefix goes",
         {"/opt/a", "/srv/b"}, {"/opt", "/srv"}, {{"/srv", nullptr}},
         "/opt/a|/srv/b", "(none)", "/opt", "09"},
        {"no pairs: the prefixes become the installation prefixes",
         {"/opt/a"}, {"/opt"}, {},
         "/opt/a", "(none)", "/opt", "0"},
        {"a pair that matches only part of a name does nothing",
         {"/optional/a"}, {}, {{"/opt", "/x"}},
         "/optional/a", "(none)", "(none)", "0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Result got = relocate(r.paths, r.prefixes, r.pairs);
        EXPECT_EQ(got.files, r.files);
        EXPECT_EQ(got.orig, r.orig);
        EXPECT_EQ(got.instPrefixes, r.instPrefixes);
        EXPECT_EQ(got.actions, r.actions);
    }
}

TEST(Relocate, MalformedListLeftAlone) {
    Desc d;
    d.str(ZOLTAG_NAME, "p");
    d.strs(ZOLTAG_BASENAMES, {"a", "b"}).strs(ZOLTAG_DIRNAMES, {"/opt/"});
    // The second file's index 5 lies outside the single directory. Had the first file been moved
    // all the same, the header would hold a half-relocated list, so the checks below expect no
    // saved names and the old directory.
    d.nums(ZOLTAG_DIRINDEXES, "INT32", {0, 5});
    qftest::HeaderPtr h = d.header();
    zolRelocation relocs[] = {{const_cast<char *>("/opt"), const_cast<char *>("/x")}, {nullptr, nullptr}};
    zolfiRelocate(relocs, 1, nullptr, h.get());
    EXPECT_FALSE(headerHasTag(h.get(), ZOLTAG_ORIGBASENAMES));
    EXPECT_EQ(qftest::getText(h.get(), ZOLTAG_DIRNAMES), "/opt/");
    // A null header must simply be accepted; the call has no result to compare.
    zolfiRelocate(relocs, 1, nullptr, nullptr);
}

} // namespace
