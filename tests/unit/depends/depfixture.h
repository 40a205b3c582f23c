// Package headers written by the project's Python package writer
// (tests/tools/zolpkg.py) for the dependency and ordering tests, a sandbox
// database to install some of them into, and the texts of a set's
// elements and problems.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/header.h"
#include "lib/zoldb.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts.h"
#include "tests/unit/ts/tsfixture.h"

namespace depfix {

// Headers of the packages that the Python expressions describe, e.g.
// "Pkg('a', '1.0', requires=[('b', '>=', '2')])"; one per expression.
// Src(Pkg(...)) makes a source package.
inline std::vector<Header> headers(const std::vector<std::string> &pkgs) {
    char path[] = "/tmp/depfix-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    std::string script = "import sys\nsys.path.insert(0, '" ZOL_SOURCE_DIR "/tests/tools')\n"
                         "from zolpkg import Pkg, File\n"
                         "def Src(p):\n    p.source_package = False\n    return p\n"
                         "for p in [\n";
    for (const std::string &p : pkgs)
        script += "    " + p + ",\n";
    // The writer names the source package of a binary package itself.
    script += "]:\n"
              "    print(p.header_blob().hex())\n";
    if (write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        throw std::runtime_error("write failed");
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int rc = p ? pclose(p) : -1;
    unlink(path);
    if (rc != 0)
        throw std::runtime_error("zolpkg failed on: " + script);
    std::vector<Header> hs;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        std::string bin;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bin.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        hs.push_back(headerCopyLoad(bin.data(), bin.size()));
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    if (hs.size() != pkgs.size())
        throw std::runtime_error("zolpkg gave " + std::to_string(hs.size()) + " headers");
    return hs;
}

inline Header header(const std::string &pkg) { return headers({pkg})[0]; }

// A transaction set on a sandbox root with a database.
class Set : public tsfix::Root {
  protected:
    void SetUp() override {
        tsfix::Root::SetUp();
        ts_ = zoltsCreate();
        zoltsSetRootDir(ts_, "/@unixroot");
        zoltsSetVSFlags(ts_, ZOLVSF_NODIGESTS | ZOLVSF_NOSIGNATURES);
        install({});
    }
    void TearDown() override {
        for (Header h : keep_)
            headerFree(h);
        zoltsFree(ts_);
        tsfix::Root::TearDown();
    }
    // Records the packages as installed.
    void install(const std::vector<std::string> &pkgs) {
        ASSERT_EQ(zoltsOpenDB(ts_, O_RDWR | O_CREAT), 0);
        for (Header h : headers(pkgs)) {
            ASSERT_EQ(zoldbAdd(zoltsGetDB(ts_), 1, h, nullptr, nullptr), 0);
            headerFree(h);
        }
    }
    // Adds a package described in Python for installation.
    int add(const std::string &pkg, int upgrade = ZOLTS_ADD_INSTALL) {
        Header h = header(pkg);
        int rc = zoltsAddInstallElement(ts_, h, nullptr, upgrade, nullptr);
        headerFree(h);
        return rc;
    }
    // Adds every installed package named name for erasure.
    void erase(const char *name) {
        zoldbMatchIterator mi = zoltsInitIterator(ts_, ZOLTAG_NAME, name, 0);
        ASSERT_NE(mi, nullptr);
        while (Header h = zoldbNextIterator(mi))
            ASSERT_EQ(zoltsAddEraseElement(ts_, h, 0), 0);
        zoldbFreeIterator(mi);
    }
    // "+NEVR" or "-NEVR" per element, in order.
    std::vector<std::string> elements() const {
        std::vector<std::string> out;
        for (int i = 0; i < zoltsNElements(ts_); i++) {
            zolte te = zoltsElement(ts_, i);
            out.push_back(std::string(zolteType(te) == TR_ADDED ? "+" : "-") + zolteNEVR(te));
        }
        return out;
    }
    // The problem texts of the last check.
    std::vector<std::string> problems() const {
        std::vector<std::string> out;
        zolps ps = zoltsProblems(ts_);
        zolpsi psi = zolpsInitIterator(ps);
        while (zolpsNextIterator(psi) >= 0) {
            char *s = zolProblemString(zolpsGetProblem(psi));
            out.push_back(s ? s : "");
            zolFree(s);
        }
        zolpsFreeIterator(psi);
        zolpsFree(ps);
        return out;
    }
    zolts ts_ = nullptr;
    std::vector<Header> keep_;
};

using Texts = std::vector<std::string>;

} // namespace depfix
