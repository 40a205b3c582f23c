// The install driver's progress callback: the package stream it opens for
// the run is checked again as the package was when it was added, so that a
// package whose only check covers the payload is not installed unchecked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/install.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolrc.h"
#include "lib/zolts.h"

namespace {

class InstallProgress : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zol-install-progress.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("UNIXROOT", dir_.c_str(), 1);
        static bool configured = false;
        if (!configured) {
            setenv("ZOL_CONFIGDIR", ZOL_SOURCE_DIR "/config/zol", 1);
            ASSERT_EQ(zolReadConfigFiles(nullptr, nullptr), 0);
            configured = true;
        }
        ts_ = zoltsCreate();
        zoltsSetRootDir(ts_, "/@unixroot");
    }
    void TearDown() override {
        zolcliProgressCheck(nullptr, 0);
        zoltsFree(ts_);
        unsetenv("UNIXROOT");
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
        zollogClose();
    }

    // Writes a package with the given signature items left out; with
    // corrupt, its last payload byte is changed afterwards.
    std::string package(const char *omit, bool corrupt) {
        std::string path = dir_ + "/p" + std::to_string(n_++) + ".zol";
        std::string py = "import sys\nsys.path.insert(0, '" ZOL_SOURCE_DIR "/tests/tools')\n"
                         "from zolpkg import Pkg, File\n"
                         "Pkg('a', '1', '1', files=[File('/@unixroot/opt/a', 'x' * 100)])"
                         ".write(sys.argv[1], signature_omit=[" +
                         std::string(omit) + "])\n";
        if (corrupt)
            py += "d = bytearray(open(sys.argv[1], 'rb').read())\nd[-1] ^= 0xff\n"
                  "open(sys.argv[1], 'wb').write(bytes(d))\n";
        std::string script = dir_ + "/mk.py";
        FILE *fp = std::fopen(script.c_str(), "w");
        EXPECT_NE(fp, nullptr);
        std::fwrite(py.data(), 1, py.size(), fp);
        std::fclose(fp);
        EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + path + "'").c_str()), 0);
        return path;
    }

    // Opens path as the run does; whether a stream came back, at offset 0.
    bool opens(const std::string &path) {
        auto fd = static_cast<FD_t>(
            showProgress(nullptr, ZOLCALLBACK_INST_OPEN_FILE, 0, 0, path.c_str(), nullptr));
        bool ok = fd && Ftell(fd) == 0;
        showProgress(nullptr, ZOLCALLBACK_INST_CLOSE_FILE, 0, 0, path.c_str(), nullptr);
        return ok;
    }

    std::string dir_;
    zolts ts_ = nullptr;
    int n_ = 0;
};

TEST_F(InstallProgress, StreamsAreCheckedAsAtTheirAdd) {
    struct Case {
        const char *omit; // signature items left out
        bool corrupt;     // payload changed after writing
        bool checked;     // the driver asked for the check
        bool opens;
    } cases[] = {
        // Only the payload digest: a changed payload is refused...
        {"269", false, true, true},
        {"269", true, true, false},
        // ...and would pass unnoticed by the header-only re-read.
        {"269", true, false, true},
        // The header digest is the check chosen when present; the payload
        // is then vouched for by the file digests of that header.
        {"", true, true, true},
        // No digest at all: warned about at the add, and not refused here.
        {"269, 1004", false, true, true},
    };
    zolVSFlags vs = ZOLVSF_NOSIGNATURES;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("omit ") + c.omit + (c.corrupt ? " corrupt" : "") +
                     (c.checked ? " checked" : ""));
        std::string path = package(c.omit, c.corrupt);
        zolcliProgressCheck(c.checked ? ts_ : nullptr, vs);
        testing::internal::CaptureStderr();
        bool got = opens(path);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.opens);
        if (!c.opens)
            EXPECT_NE(err.find(path + " cannot be installed\n"), std::string::npos) << err;
    }
}

TEST_F(InstallProgress, TheCheckIsLeftToTheRunWhenPayloadsAreSkipped) {
    std::string path = package("269", true);
    zolcliProgressCheck(ts_, ZOLVSF_NOSIGNATURES | ZOLVSF_NEEDPAYLOAD);
    EXPECT_TRUE(opens(path));
}

TEST_F(InstallProgress, AnEmptyKeyOpensNothing) {
    EXPECT_EQ(showProgress(nullptr, ZOLCALLBACK_INST_OPEN_FILE, 0, 0, "", nullptr), nullptr);
    EXPECT_EQ(showProgress(nullptr, ZOLCALLBACK_INST_OPEN_FILE, 0, 0, nullptr, nullptr), nullptr);
}

} // namespace
