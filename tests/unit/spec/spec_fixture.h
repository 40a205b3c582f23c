// Shared set-up of the spec reader tests: a scratch root (UNIXROOT) with
// the site configuration for an x86_64 Linux host, captured log messages,
// and helpers to parse spec texts and print headers through query formats.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/hdrformat.h"
#include "spec/spec_internal.h"

namespace spectest {

struct Captured {
    int level;
    std::string text;
};
inline std::vector<Captured> gLog;

inline int captureLog(zollogRec *rec, void *) {
    gLog.push_back({rec->level, rec->message ? rec->message : ""});
    return 0;
}

class SpecTest : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override {
        char tmpl[] = "/tmp/spec-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        setenv("UNIXROOT", root.c_str(), 1);
        write("/etc/zol/platform", "x86_64-pc-linux-gnu\n");
        gLog.clear();
        zollogSetCallback(captureLog, nullptr);
        static std::string macros = std::string(ZOL_SOURCE_DIR) + "/config/zol/macros";
        std::string rc = std::string(ZOL_SOURCE_DIR) + "/config/zol/zolrc";
        zolMacrofiles = macros.c_str();
        ASSERT_EQ(zolReadConfigFiles(rc.c_str(), nullptr), 0);
    }
    void TearDown() override {
        zolFreeZolrc();
        zolFreeMacros(nullptr);
        zolFreeMacros(zolCLIMacroContext);
        zolMacrofiles = nullptr;
        zollogSetCallback(nullptr, nullptr);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        unsetenv("UNIXROOT");
    }
    // Writes a file at a root-relative path; returns its host path.
    std::string write(const std::string &rel, const std::string &text) {
        std::string host = root + rel;
        std::string cmd = "mkdir -p \"$(dirname '" + host + "')\"";
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::ofstream(host, std::ios::binary) << text;
        return host;
    }
    // Every message logged so far, in order.
    static std::string logText() {
        std::string all;
        for (const Captured &c : gLog)
            all += c.text;
        return all;
    }
    static std::string errors() {
        std::string all;
        for (const Captured &c : gLog)
            if (c.level <= ZOLLOG_ERR)
                all += c.text;
        return all;
    }
    static std::string expand(const char *text) {
        char *s = zolExpand(text, nullptr);
        std::string r(s);
        zolFree(s);
        return r;
    }
    // Parses a spec text as a spec query does (forced, any architecture).
    int parse(const std::string &text, zolSpec *spec, int force = 1, int anyarch = 1,
              const std::string &name = "/specs/test.spec") {
        std::string path = write(name, text);
        return zolParseSpec(path.c_str(), "/", nullptr, 0, anyarch, force, spec);
    }
    // True when the parse fails; a record made anyway is released.
    bool parseFails(const std::string &text, int force = 1, int anyarch = 1) {
        zolSpec spec = nullptr;
        int rc = parse(text, &spec, force, anyarch);
        zolSpecFree(spec);
        return rc == -1 && spec == nullptr;
    }
    static std::string format(Header h, const char *qf) {
        const char *err = nullptr;
        char *s = headerFormat(h, qf, &err);
        if (s == nullptr)
            return std::string("<error: ") + (err ? err : "") + ">";
        std::string r(s);
        zolFree(s);
        return r;
    }
    // The query-format output of every package of a spec, or the error
    // messages when the parse fails.
    std::string query(const std::string &text, const char *qf, int force = 1, int anyarch = 1) {
        zolSpec spec = nullptr;
        if (parse(text, &spec, force, anyarch) != 0)
            return "FAIL: " + errors();
        std::string out;
        for (zolSpecPackage p = zolSpecFirstPackage(spec); p; p = zolSpecNextPackage(p))
            out += format(zolSpecPackageHeader(p), qf);
        zolSpecFree(spec);
        return out;
    }
};

// A complete small spec; `extra` goes at the end of the main preamble and
// `sections` after the main description.
inline std::string minimalSpec(const std::string &extra = "", const std::string &sections = "") {
    return "Name: foo\nVersion: 1.0\nRelease: 1\nSummary: A foo\nLicense: GPL\n" + extra +
           "\n%description\nThe foo package.\n" + sections;
}

} // namespace spectest
