// TRAXO itself in a terminal: the two runs that copy nothing.
#include "support/pty_harness.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using harness::PtyProcess;
using harness::RunOptions;
using platform::ColourDepth;

struct TerminalSize {
  int Columns;
  int Rows;
};

// Every test runs at both heights with the same absolute row numbers, so a screen laid out
// relative to the bottom would pass at 25 rows and fail at 50.
constexpr TerminalSize kSizes[] = {{80, 25}, {80, 50}};

// Takes `args` by value so that it can be moved into the options; `dir` becomes the working
// directory, so a relative name such as NOFILE.TXT is looked up in the fresh scratch directory.
RunOptions Traxo(std::vector<std::string> args, TerminalSize size, const std::string& dir) {
  RunOptions options;
  options.Program = TRAXO_BINARY;
  options.Args = std::move(args);
  options.Columns = size.Columns;
  options.Rows = size.Rows;
  options.WorkDir = dir;
  return options;
}

class TraxoSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::MakeScratchDir("traxo-smoke.").string();
    ASSERT_FALSE(dir_.empty());
  }
  // rmdir removes a directory only when it is empty, which suits runs that create no files.
  void TearDown() override { rmdir(dir_.c_str()); }
  std::string dir_;
};

TEST_F(TraxoSmoke, WithoutParametersTheUsageScreenStaysAndTheExitCodeIsOne) {
  for (const TerminalSize size : kSizes) {
    SCOPED_TRACE(std::to_string(size.Rows) + " rows");
    PtyProcess traxo(Traxo({}, size, dir_));
    // A failed start leaves the whole test through ASSERT_TRUE, so the remaining size is not
    // tried.
    ASSERT_TRUE(traxo.Started()) << traxo.StartError();
    const harness::ExitStatus status = traxo.WaitExit();
    EXPECT_TRUE(status.Exited && status.Code == 1) << status;
    EXPECT_EQ(traxo.RowText(3), "Usage : TRAXO <FILENAME> <FILENAME/DIRECTORY> <SWITCHES>")
        << traxo.ScreenText();
    // The banner fills row 1 in 11 on 1 and ends with the version and a blank.
    const std::string banner = traxo.RowText(1);
    EXPECT_TRUE(banner.ends_with("TRAXO v4.2ß")) << banner;
    // Cell takes the column first, then the row, both counted from 1. The row text above ends at
    // the version, without this blank, so column 80 needs its own check.
    EXPECT_EQ(traxo.Cell(80, 1).Char, U' ');
    EXPECT_EQ(traxo.Cell(80, 1).Bg, harness::VgaColour(1));
    EXPECT_EQ(traxo.Cell(1, 1).Fg, harness::VgaColour(11));
    // The switch table's corners, in 7 on 0.
    EXPECT_EQ(traxo.Cell(1, 5).Char, U'╒');
    EXPECT_EQ(traxo.Cell(79, 21).Char, U'╛');
    EXPECT_EQ(traxo.Cell(1, 3).Fg, harness::VgaColour(7));
    EXPECT_EQ(traxo.Cell(1, 3).Bg, harness::VgaColour(0));
    EXPECT_EQ(traxo.ScrolledRows(), 0);
    EXPECT_FALSE(traxo.UsedAlternateScreen());
  }
}

TEST_F(TraxoSmoke, WithOneParameterOnlyTheFinishMessageIsLeft) {
  for (const TerminalSize size : kSizes) {
    SCOPED_TRACE(std::to_string(size.Rows) + " rows");
    PtyProcess traxo(Traxo({"NOFILE.TXT"}, size, dir_));
    ASSERT_TRUE(traxo.Started()) << traxo.StartError();
    const harness::ExitStatus status = traxo.WaitExit();
    EXPECT_TRUE(status.Exited && status.Code == 0) << status;
    for (int row = 1; row <= size.Rows; ++row) {
      // Row 24 holds the message at both heights: at 50 rows, rows 25 to 50 must be empty too.
      EXPECT_EQ(traxo.RowText(row), row == 24 ? "TRAXO Finished" : "") << "row " << row << "\n"
                                                                       << traxo.ScreenText();
    }
    EXPECT_EQ(traxo.Cell(1, 24).Fg, harness::VgaColour(7));
    EXPECT_EQ(traxo.Cell(1, 24).Bg, harness::VgaColour(0));
    EXPECT_EQ(traxo.ScrolledRows(), 0);
  }
}

}  // namespace
