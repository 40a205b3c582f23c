// A package database in a scratch root, and headers for it made by the
// independent Python blob writer.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../header/blobtool.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zoldb.h"
#include "lib/zoldb_internal.h"
#include "tests/unit/log_capture.h"

// The back end the database tests run against: Berkeley DB unless a test
// file that includes them for another back end says otherwise.
#ifndef ZOL_DBTEST_DBAPI
#define ZOL_DBTEST_DBAPI 3
#endif

namespace dbtest {

// Gives each test an empty root directory under /tmp and the macros that place and configure a
// database in it. A Pkg description is turned into JSON, the blob writer makes a header blob from
// that, and the loaded header is what add stores. Tests then open a handle, query it through find
// or names, and close it themselves; TearDown only drops the macros and deletes the directory.
inline constexpr int kTestDbapi = ZOL_DBTEST_DBAPI;

// Collects logged messages with their level prefixes.
using Messages = zoltest::LogCapture;

// Escapes just the quote and the backslash, so the text must hold no control characters.
inline std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string jsonList(const std::vector<std::string> &v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); i++)
        out += (i ? "," : "") + jsonString(v[i]);
    return out + "]";
}

// A package description: name, version, release and its files as full
// paths; extra entries are raw JSON records ([tag, "TYPE", value]).
struct Pkg {
    // A test may give the name alone: {"seed"} becomes seed-1.0-1 with no files.
    std::string name, version = "1.0", release = "1";
    std::vector<std::string> files;
    std::vector<std::string> extra;
    bool withBuildtime = true;

    // The entries array is opened in the first string and closed only in the return, so each part
    // added in between starts with its own comma.
    std::string json() const {
        std::string e = "[[1000,\"STRING\"," + jsonString(name) + "],[1001,\"STRING\"," +
                        jsonString(version) + "],[1002,\"STRING\"," + jsonString(release) + "]";
        if (withBuildtime)
            e += ",[1006,\"INT32\",1700000000]";
        e += ",[1022,\"STRING\",\"x86_64\"]";
        if (!files.empty()) {
            std::vector<std::string> dirs, bases;
            std::vector<int> idx;
            // Splits each path into a directory, stored once, and a base name that refers to it by
            // index. For /usr/bin/a, /usr/lib/b and /usr/bin/c this gives the directories
            // /usr/bin/ and /usr/lib/, the indexes 0, 1, 0 and the base names a, b, c.
            for (const std::string &f : files) {
                // The directory keeps its trailing slash. For a name without any slash rfind gives
                // npos, and npos + 1 wraps to 0, so the directory is empty and the base is the
                // whole name.
                size_t s = f.rfind('/');
                std::string d = f.substr(0, s + 1), b = f.substr(s + 1);
                size_t k = 0;
                while (k < dirs.size() && dirs[k] != d)
                    k++;
                if (k == dirs.size())
                    dirs.push_back(d);
                idx.push_back(static_cast<int>(k));
                bases.push_back(b);
            }
            std::string is = "[";
            for (size_t i = 0; i < idx.size(); i++)
                is += (i ? "," : "") + std::to_string(idx[i]);
            is += "]";
            e += ",[1116,\"INT32\"," + is + "],[1117,\"STRING_ARRAY\"," + jsonList(bases) +
                 "],[1118,\"STRING_ARRAY\"," + jsonList(dirs) + "]";
        }
        for (const std::string &x : extra)
            e += "," + x;
        return "{\"region\":63,\"entries\":" + e + "]}";
    }
};

// The caller owns the header and releases it with headerFree. A blob that does not load throws,
// with the JSON in the message, so the result is not null.
inline Header makeHeader(const Pkg &p) {
    std::string blob = blobtool::make(p.json());
    Header h = headerCopyLoad(blob.data(), blob.size());
    if (!h)
        throw std::runtime_error("blob does not load: " + p.json());
    return h;
}

// Hands all descriptions to the blob writer in one call, which suits tests with many packages. The
// caller frees each header. The result of each load is stored as it comes, without the exception
// that makeHeader throws.
inline std::vector<Header> makeHeaders(const std::vector<Pkg> &pkgs) {
    std::vector<std::string> jsons;
    for (const Pkg &p : pkgs)
        jsons.push_back(p.json());
    std::vector<Header> out;
    for (const std::string &b : blobtool::makeMany(jsons))
        out.push_back(headerCopyLoad(b.data(), b.size()));
    return out;
}

// A scratch root with the database configuration of the site files.
class DbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zoldb-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // The path is relative to the root that open passes along, so the files end up in the
        // directory that dbdir names.
        addMacro(nullptr, "_dbpath", nullptr, "/var/lib/zol", -1);
        addMacro(nullptr, "_dbapi", nullptr, std::to_string(kTestDbapi).c_str(), -1);
        addMacro(nullptr, "_dbi_config", nullptr,
                 "hash:mpool:cdb:mp_mmapsize=8Mb:cachesize=512Kb:pagesize=512:perms=0644", -1);
    }
    // Takes off one definition of each macro. A test that stacks its own definition on top has to
    // remove it first, or this would uncover the fixture's one and leave it for the next test.
    void TearDown() override {
        delMacro(nullptr, "_dbi_config");
        delMacro(nullptr, "_dbapi");
        delMacro(nullptr, "_dbpath");
        std::string cmd = "rm -rf '" + root + "'";
        (void)std::system(cmd.c_str());
    }
    std::string dbdir() const { return root + "/var/lib/zol"; }

    // A failure is recorded but does not stop the test, so callers that go on to use the handle
    // check it for null first.
    zoldb open(int mode = O_RDWR | O_CREAT) {
        zoldb db = nullptr;
        int rc = zoldbOpen(root.c_str(), &db, mode, 0644);
        EXPECT_EQ(rc, 0);
        return db;
    }

    // Adds and returns the record number (0 on failure).
    unsigned add(zoldb db, const Pkg &p) {
        Header h = makeHeader(p);
        int rc = zoldbAdd(db, 0, h, nullptr, nullptr);
        // The record number is read from the header, where zoldbAdd leaves it, and so before the
        // header is freed.
        unsigned n = rc == 0 ? headerGetInstance(h) : 0;
        headerFree(h);
        return n;
    }

    // Names of the headers an iterator returns, in order.
    static std::vector<std::string> names(zoldbMatchIterator mi) {
        // Uses up the iterator and frees it, so the caller must not touch it afterwards. Names are
        // copied into strings before the next step, and a header without a name shows as "?".
        std::vector<std::string> out;
        while (Header h = zoldbNextIterator(mi)) {
            const char *n = headerGetString(h, ZOLTAG_NAME);
            out.push_back(n ? n : "?");
        }
        zoldbFreeIterator(mi);
        return out;
    }
    std::vector<std::string> find(zoldb db, zolTagVal tag, const std::string &key) {
        return names(zoldbInitIterator(db, tag, key.c_str(), 0));
    }

    // Returns standard output and standard error mixed together. The status is the raw one from
    // pclose, to be read with WIFEXITED and the like, or -1 if the command could not be started.
    static std::string run(const std::string &cmd, int *status = nullptr) {
        FILE *p = popen((cmd + " 2>&1").c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        int rc = p ? pclose(p) : -1;
        if (status)
            *status = rc;
        return out;
    }

    std::string root;
};

} // namespace dbtest
