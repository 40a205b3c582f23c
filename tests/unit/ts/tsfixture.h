// A sandbox root with the site configuration read, for the transaction
// set tests, and the collection of logged messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolrc.h"
#include "tests/unit/log_capture.h"

namespace tsfix {

// Collects logged messages with their level prefixes.
using Messages = zoltest::LogCapture;

// A fresh directory standing for "/@unixroot", the site configuration read
// once per test program.
class Root : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zolts-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("UNIXROOT", dir_.c_str(), 1);
        static bool configured = false;
        if (!configured) {
            setenv("ZOL_CONFIGDIR", ZOL_SOURCE_DIR "/config/zol", 1);
            ASSERT_EQ(zolReadConfigFiles(nullptr, nullptr), 0);
            configured = true;
        }
    }
    void TearDown() override {
        unsetenv("UNIXROOT");
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The host path of a path below the root.
    std::string host(const std::string &rel) const { return dir_ + rel; }
    void sh(const std::string &cmd) const { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
    std::string dir_;
};

} // namespace tsfix
