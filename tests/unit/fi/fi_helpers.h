// Headers with file lists for the file-info tests, written by the Python
// blob writer from entries described here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../qf/qf_helpers.h"
#include "lib/zolfi.h"

namespace fitest {

// Turns tag entries into JSON text, has the blob loader make a header of it, and wraps the
// file-info sets built from such headers in a pointer that releases them with zolfiFree. A test
// fills a Desc, or copies the complete package and alters single tags, and then calls header().
// Entries are kept per tag as finished text, so the last value given for a tag is the one that
// reaches the header.
struct FiFree {
    void operator()(zolfi fi) const { zolfiFree(fi); }
};
using FiPtr = std::unique_ptr<std::remove_pointer_t<zolfi>, FiFree>;

// Escapes quotes and backslashes, so a"b becomes "a\"b". Control characters pass through unchanged
// and would not be valid JSON.
inline std::string quoted(const std::string &s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            r += '\\';
        r += c;
    }
    return r + "\"";
}

inline std::string strList(const std::vector<std::string> &v) {
    std::string r = "[";
    for (size_t i = 0; i < v.size(); i++)
        r += (i ? "," : "") + quoted(v[i]);
    return r + "]";
}

// The elements are long long so that unsigned 32-bit values such as 4294967295 are written in full
// and not as -1.
inline std::string numList(const std::vector<long long> &v) {
    std::string r = "[";
    for (size_t i = 0; i < v.size(); i++)
        r += (i ? "," : "") + std::to_string(v[i]);
    return r + "]";
}

// Entries by tag: [tag, type, value] texts, replaced or removed per case.
class Desc {
  public:
    Desc &strs(int tag, const std::vector<std::string> &v) { return set(tag, "STRING_ARRAY", strList(v)); }
    Desc &str(int tag, const std::string &v) { return set(tag, "STRING", quoted(v)); }
    Desc &nums(int tag, const char *type, const std::vector<long long> &v) { return set(tag, type, numList(v)); }
    // value must already be JSON text. Tag 5 with INT32 and [0,9,0] is stored as
    // [5,"INT32",[0,9,0]], in place of an earlier entry for tag 5.
    Desc &set(int tag, const std::string &type, const std::string &value) {
        entries_[tag] = "[" + std::to_string(tag) + ",\"" + type + "\"," + value + "]";
        return *this;
    }
    Desc &drop(int tag) {
        entries_.erase(tag);
        return *this;
    }
    std::string json() const {
        std::string r = "{\"region\": 63, \"entries\": [";
        bool first = true;
        // The map yields ascending tag numbers, so the order in which a test set the tags does not
        // show in the text.
        for (const auto &e : entries_) {
            r += (first ? "" : ",") + e.second;
            first = false;
        }
        return r + "]}";
    }
    qftest::HeaderPtr header() const { return qftest::loadBlob(json()); }

  private:
    std::map<int, std::string> entries_;
};

// A package of three files below /usr and /etc with every file tag.
inline Desc fullPackage() {
    Desc d;
    d.str(ZOLTAG_NAME, "pkg").str(ZOLTAG_VERSION, "1").str(ZOLTAG_RELEASE, "2").str(ZOLTAG_ARCH, "i386");
    d.str(ZOLTAG_SOURCEZOL, "pkg-1-2.src.zol");
    d.strs(ZOLTAG_BASENAMES, {"a", "b", "c.conf"});
    d.strs(ZOLTAG_DIRNAMES, {"/etc/", "/usr/bin/"});
    // The indexes point into the sorted directory list, which makes the files /usr/bin/a,
    // /usr/bin/b and /etc/c.conf.
    d.nums(ZOLTAG_DIRINDEXES, "INT32", {1, 1, 0});
    d.nums(ZOLTAG_FILESIZES, "INT32", {10, 4294967295LL, 30});
    d.nums(ZOLTAG_FILEMTIMES, "INT32", {1000, 2000, 3000});
    d.nums(ZOLTAG_FILEMODES, "INT16", {0100755, 0120777, 0100644});
    d.nums(ZOLTAG_FILERDEVS, "INT16", {0, 0, 0});
    d.nums(ZOLTAG_FILEINODES, "INT32", {7, 8, 7});
    d.nums(ZOLTAG_FILEFLAGS, "INT32", {0, ZOLFILE_GHOST, ZOLFILE_CONFIG | ZOLFILE_NOREPLACE});
    d.nums(ZOLTAG_FILEVERIFYFLAGS, "INT32", {0xffffffffLL, 1, 2});
    d.strs(ZOLTAG_FILEUSERNAME, {"root", "bin", "adm"});
    d.strs(ZOLTAG_FILEGROUPNAME, {"root", "adm", "bin"});
    d.strs(ZOLTAG_FILELINKTOS, {"", "a", ""});
    d.strs(ZOLTAG_FILELANGS, {"", "de", "de"});
    d.nums(ZOLTAG_FILESTATES, "CHAR", {0, 1, 2});
    d.nums(ZOLTAG_FILECOLORS, "INT32", {1, 0x12, 0});
    d.strs(ZOLTAG_FILECAPS, {"", "cap_net_raw=ep", ""});
    d.strs(ZOLTAG_CLASSDICT, {"", "ELF 32-bit", "symbolic link"});
    d.nums(ZOLTAG_FILECLASS, "INT32", {1, 2, 0});
    // The top byte holds a letter and the rest a number. The third file's run starts at 3 with
    // length 1, just past these three entries, to exercise the bounds check of the dependency
    // accessor.
    d.nums(ZOLTAG_DEPENDSDICT, "INT32", {('P' << 24) | 0, ('R' << 24) | 1, ('R' << 24) | 2});
    d.nums(ZOLTAG_FILEDEPENDSX, "INT32", {0, 1, 3});
    d.nums(ZOLTAG_FILEDEPENDSN, "INT32", {2, 2, 1});
    d.strs(ZOLTAG_FILEDIGESTS, {"0123456789ABCDEF0123456789abcdef", "", "abc"});
    d.nums(ZOLTAG_LONGARCHIVESIZE, "INT64", {5000000000LL});
    return d;
}

} // namespace fitest
