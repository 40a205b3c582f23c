// Fixtures for the package-reading tests: signing keys made once per test
// program by GnuPG 2 in a fresh GNUPGHOME, package files written by the
// project's Python writer, and a reader that records what was logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/keyring.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "lib/header.h"
#include "lib/package.h"
#include "tests/unit/header/blobtool.h"

namespace pkgtool {

using Bytes = std::vector<uint8_t>;

inline std::string &keyDir() {
    static std::string d;
    return d;
}

inline std::string gnupgHome() { return keyDir() + "/gnupg"; }

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the keys (once) and stops the agent when the program ends.
class KeysEnv : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/zolpkg-keys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        keyDir() = tmpl;
        std::string cmd = "sh " ZOL_SOURCE_DIR "/tests/unit/package/make_keys.sh " + keyDir() +
                          " >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << "key generation failed";
    }
    void TearDown() override {
        std::string cmd = "GNUPGHOME=" + gnupgHome() + " gpgconf --kill all >/dev/null 2>&1; rm -rf " +
                          keyDir();
        (void)system(cmd.c_str());
    }
};

// A keyring of the named keys ("rsa", "dsa", "lost").
inline zolKeyring keyring(std::initializer_list<const char *> who) {
    zolKeyring kr = zolKeyringNew();
    for (const char *w : who) {
        std::string pkt = readFile(keyDir() + "/" + w + ".pub");
        zolPubkey key = zolPubkeyNew(reinterpret_cast<const uint8_t *>(pkt.data()), pkt.size());
        zolKeyringAddKey(kr, key);
        zolPubkeyFree(key);
    }
    return kr;
}

// The "gpg" part of a package description.
inline std::string gpg(const char *headerKey, int headerTag, const char *payloadKey,
                       int payloadTag, const char *digest = "SHA256") {
    std::string s = "{\"home\":\"" + gnupgHome() + "\",\"digest\":\"" + digest + "\"";
    if (headerKey)
        s += ",\"header_key\":\"" + std::string(headerKey) + "@zol.test\",\"header_tag\":" +
             std::to_string(headerTag);
    if (payloadKey)
        s += ",\"payload_key\":\"" + std::string(payloadKey) + "@zol.test\",\"payload_tag\":" +
             std::to_string(payloadTag);
    return s + "}";
}

// A plain main header of a binary package.
inline const char *basicHeader =
    "{\"entries\":[[1000,\"STRING\",\"foo\"],[1001,\"STRING\",\"1.0\"],"
    "[1002,\"STRING\",\"1\"],[1022,\"STRING\",\"x86_64\"],"
    "[1116,\"INT32\",[0]],[1117,\"STRING_ARRAY\",[\"foo\"]],"
    "[1118,\"STRING_ARRAY\",[\"/usr/bin/\"]],[1124,\"STRING\",\"cpio\"]]}";

inline const char *basicPayload =
    "\"payload_files\":[{\"name\":\"./usr/bin/foo\",\"mode\":33261,\"data\":\"#!/bin/sh\\n\"}]";

// A whole package description around the given inner fields.
inline std::string package(const std::string &inner) {
    return "{\"package\":{" + inner + "}}";
}

inline std::string withHeader(const std::string &extra = "") {
    return package(std::string("\"header\":") + basicHeader + "," + basicPayload +
                   (extra.empty() ? "" : "," + extra));
}

struct Logged {
    int level;
    std::string text;
};

inline int collect(zollogRec *rec, void *data) {
    static_cast<std::vector<Logged> *>(data)->push_back({rec->level, rec->message});
    return 0;
}

// What one read gave.
struct Read {
    zolRC rc = ZOLRC_FAIL;
    Header h = nullptr;
    std::vector<Logged> log;
    bool atEnd = false;
    Read() = default;
    Read(const Read &) = delete;
    Read(Read &&o) noexcept : rc(o.rc), h(std::exchange(o.h, nullptr)), log(std::move(o.log)),
                              atEnd(o.atEnd) {}
    ~Read() { headerFree(h); }
    // Every logged text, one per line, "LEVEL text".
    std::string all() const {
        std::string s;
        for (const Logged &l : log)
            s += std::to_string(l.level) + " " + l.text;
        return s;
    }
    bool has(int level, const std::string &text) const {
        for (const Logged &l : log)
            if (l.level == level && l.text == text)
                return true;
        return false;
    }
    bool contains(const std::string &part) const { return all().find(part) != std::string::npos; }
};

inline std::string writeTemp(const std::string &bytes) {
    char tmpl[] = "/tmp/zolpkg-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "temporary file";
    close(fd);
    return tmpl;
}

// Reads the bytes as a package file named "pkg" in messages.
inline Read readBytes(const std::string &bytes, zolKeyring kr, zolVSFlags flags) {
    std::string path = writeTemp(bytes);
    Read r;
    uint32_t mask = zollogSetMask(ZOLLOG_MASK_ALL);
    zollogCallback old = zollogSetCallback(collect, &r.log);
    FD_t fd = Fopen(path.c_str(), "r.ufdio");
    r.rc = zolReadPackageFileWith(kr, flags, fd, "pkg", &r.h);
    char c;
    r.atEnd = Fread(&c, 1, 1, fd) == 0;
    Fclose(fd);
    zollogSetCallback(old, nullptr);
    zollogSetMask(mask);
    unlink(path.c_str());
    return r;
}

inline Read readPackage(const std::string &json, zolKeyring kr, zolVSFlags flags) {
    return readBytes(blobtool::make(json), kr, flags);
}

} // namespace pkgtool
