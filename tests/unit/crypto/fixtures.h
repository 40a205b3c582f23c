// GnuPG-made keys and signatures for the crypto tests, generated once per
// test program into a temporary directory (make_fixtures.sh), and small
// helpers to read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/digest.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline std::string &dir() {
    static std::string d;
    return d;
}

inline std::string path(const std::string &name) { return dir() + "/" + name; }

inline Bytes readFile(const std::string &name) {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string &name) {
    Bytes b = readFile(name);
    return std::string(b.begin(), b.end());
}

inline void writeFile(const std::string &name, const std::string &text) {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
}

// The 16 hexadecimal digits of a key id as gpg prints it, in lowercase.
inline std::string gpgKeyId(const std::string &who) {
    std::istringstream in(readText(who + ".ids"));
    std::string id;
    in >> id;
    for (char &c : id)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return id;
}

// Makes the fixtures before the first test and shuts the cryptographic
// library down after the last (every object is released by then).
class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/zolcrypto-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir() = tmpl;
        std::string cmd = "sh " ZOL_SOURCE_DIR "/tests/unit/crypto/make_fixtures.sh " + dir() +
                          " >" + dir() + "/make.log 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << readText("make.log");
    }
    void TearDown() override {
        zolFreeCrypto();
        std::string cmd = "rm -rf " + dir();
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir().c_str());
    }
};

} // namespace fixtures
