// The tree an end-to-end test copies in: SRC and DEST under a fresh
// directory in /tmp, removed afterwards. Every user may read the tree and
// write DEST, so a run as an unprivileged user works.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_harness.h"
#include "support/scratch_dir.h"

namespace harness {

class ScratchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root_ = MakeScratchDir("tt");
    ASSERT_FALSE(root_.empty());
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(Src());
    fs::create_directories(Dest());
    fs::permissions(Src(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(Dest(), fs::perms::all);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path Src() const { return root_ / "SRC"; }
  std::filesystem::path Dest() const { return root_ / "DEST"; }

  // The program in an 80-column terminal of `rows` rows, run in the tree.
  RunOptions Traxo(std::vector<std::string> args, int rows = 50) const {
    RunOptions options;
    options.Program = TRAXO_BINARY;
    options.Args = std::move(args);
    options.Columns = 80;
    options.Rows = rows;
    options.WorkDir = root_.string();
    return options;
  }

  std::filesystem::path root_;
};

}  // namespace harness
