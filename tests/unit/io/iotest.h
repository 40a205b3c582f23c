// Shared helpers of the I/O tests: a scratch directory, whole-file reads
// and writes, and running the real compression tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace iotest {

class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zolio-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { run("rm -rf '" + dir + "'"); }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    static int run(const std::string &cmd) {
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string dir;
};

inline void writeFile(const std::string &p, const std::string &data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
}

inline std::string readFile(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Bytes that compress a little but not to nothing.
inline std::string sampleData(size_t n) {
    std::string s;
    s.reserve(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        s += static_cast<char>((i % 7 == 0) ? (x >> 16) & 0xff : 'a' + (i % 13));
    }
    return s;
}

} // namespace iotest
