// A scratch root and a directory beside it ("out") that nothing done
// through the tree may reach, with a tree opened on the root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zolsys_tree.h"

class TreeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zoltree-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        root_ = base_ + "/root";
        out_ = base_ + "/out";
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
        setenv("UNIXROOT", root_.c_str(), 1);
        t_ = zolsysTreeOpen(root_.c_str());
        ASSERT_NE(t_, nullptr);
    }
    void TearDown() override {
        zolsysTreeClose(t_);
        unsetenv("UNIXROOT");
        ASSERT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
    }
    std::string base_, root_, out_;
    zolsysTree t_ = nullptr;
};
