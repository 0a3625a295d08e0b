// The progress screen of a real copy, as a terminal shows it: the program is
// stopped in the middle of a run of large files, the decoded screen is held
// against the window layout, then the run goes on to its end.
#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_dir.h"
#include "support/screen_checks.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::AnyRowContains;
using harness::PtyProcess;
using harness::RunOptions;
using harness::VgaColour;
using harness::WriteDataFile;
using namespace std::chrono_literals;

constexpr int kBlue = 1, kCyan = 3, kGreen = 2, kRed = 4, kDarkGrey = 8, kLightCyan = 11;

std::string Repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The text of `length` cells from (column, row), as UTF-8.
std::string TextAt(const PtyProcess& p, int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= p.Columns(); ++c)
    text += harness::ToUtf8(p.Cell(c, row).Char);
  return text;
}

// How many cells a UTF-8 text covers (one per code point).
int Cells(std::string_view text) {
  int count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// What a window shows at a place: `Text` starting at (Column, Row).
struct Expected {
  const char* Window;
  int Column;
  int Row;
  std::string Text;
};

void ExpectTexts(const PtyProcess& p, const std::vector<Expected>& table) {
  for (const Expected& e : table) {
    EXPECT_EQ(TextAt(p, e.Column, e.Row, Cells(e.Text)), e.Text)
        << e.Window << " at column " << e.Column << ", row " << e.Row << "\n"
        << p.ScreenText();
  }
}

void ExpectPanelColours(const PtyProcess& p, const char* window, int column, int row) {
  const harness::TermCell cell = p.Cell(column, row);
  EXPECT_TRUE(cell.Fg == VgaColour(kLightCyan) && cell.Bg == VgaColour(kBlue))
      << window << " at (" << column << "," << row << ") shows " << harness::ToHex(cell.Fg) << " on "
      << harness::ToHex(cell.Bg) << ", not light cyan on blue";
}

// A window's shadow: the half block right of its top row, the full blocks
// down its right side and the upper halves under it, dark grey on the cyan
// screen.
void ExpectShadow(const PtyProcess& p, const char* window, int column, int row, int width, int lastRow) {
  const int right = column + width;
  struct Shade {
    int Column, Row;
    char32_t Char;
  };
  const Shade shades[] = {{right, row, U'▄'},
                          {right, (row + lastRow) / 2, U'█'},
                          {column + 1, lastRow + 1, U'▀'},
                          {right, lastRow + 1, U'▀'}};
  for (const Shade& s : shades) {
    if (s.Row > p.Rows()) continue;
    const harness::TermCell cell = p.Cell(s.Column, s.Row);
    EXPECT_TRUE(cell.Char == s.Char && cell.Fg == VgaColour(kDarkGrey) &&
                (s.Char == U'█' || cell.Bg == VgaColour(kCyan)))
        << window << " shadow at (" << s.Column << "," << s.Row << ") shows "
        << harness::DescribeChar(cell.Char) << " in " << harness::ToHex(cell.Fg) << " on "
        << harness::ToHex(cell.Bg) << ", not " << harness::DescribeChar(s.Char) << " in dark grey on cyan\n"
        << p.ScreenText();
  }
}

// The labels under the disk status: the one of the phase in force is
// highlighted in its colours (light green on green, light red on red, blue
// on cyan), the others keep the panel's colours.
struct Label {
  const char* Text;
  int Offset;
  int Fg, Bg;
};
constexpr Label kLabels[] = {{" READING ", 1, 10, kGreen},
                             {" WRITING ", 11, 12, kRed},
                             {" VERIFYING ", 21, kBlue, kCyan},
                             {" DONE ", 33, kBlue, kCyan}};

int HighlightedLabels(const PtyProcess& p, int column, int row) {
  int highlighted = 0;
  for (const Label& label : kLabels)
    highlighted += p.Cell(column + label.Offset + 1, row).Bg != VgaColour(kBlue);
  return highlighted;
}

void ExpectLabelColours(const PtyProcess& p, int column, int row) {
  for (const Label& label : kLabels) {
    const harness::TermCell cell = p.Cell(column + label.Offset + 1, row);
    if (cell.Bg == VgaColour(kBlue)) {
      EXPECT_EQ(cell.Fg, VgaColour(kLightCyan)) << label.Text;
    } else {
      EXPECT_TRUE(cell.Fg == VgaColour(label.Fg) && cell.Bg == VgaColour(label.Bg))
          << label.Text << " is highlighted in " << harness::ToHex(cell.Fg) << " on "
          << harness::ToHex(cell.Bg);
    }
  }
}

// Three files of 300,000,000 bytes, written once for the whole suite and
// then read from the page cache, so a run lasts long enough to be stopped
// in its middle.
class ProgressScreen : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kFileSize = 300'000'000;
  static constexpr int kFiles = 3;

  static void SetUpTestSuite() {
    const fs::path made = harness::MakePartsTree(kFiles, kFileSize);
    if (!made.empty()) root_ = new fs::path(made);
  }
  static void TearDownTestSuite() {
    if (root_) fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(root_, nullptr) << "could not write the source files under /tmp";
    dest_ = *root_ / "DEST";
    fs::remove_all(dest_);
    fs::create_directories(dest_);
  }
  void TearDown() override {
    if (root_) fs::remove_all(dest_);
  }

  RunOptions Options(int rows, std::vector<std::string> switches) const {
    RunOptions options;
    options.Program = TRAXO_BINARY;
    options.Args = {(*root_ / "SRC" / "*.BIN").string(), dest_.string()};
    options.Args.insert(options.Args.end(), switches.begin(), switches.end());
    options.Columns = 80;
    options.Rows = rows;
    options.WorkDir = root_->string();
    return options;
  }

  // Waits until every window has had its first redraw, then stops the
  // program between two frames with a phase highlighted in the disk status
  // at (labelColumn, labelRow). A frame is a copy of the screen at some
  // moment of a redraw, so a stop that shows a window half rewritten (or
  // cuts a frame: the last thing read is not a frame's closing
  // synchronized-update mark) is let go on and tried again.
  static void StopMidRun(PtyProcess& p, int percentageRow, int labelColumn, int labelRow) {
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.WaitFor([&] {
      return p.RowText(percentageRow + 1).find("Percentage Completed:") != std::string::npos &&
             p.RowText(percentageRow + 3).find("%") != std::string::npos;
    })) << p.ScreenText();
    bool settled = false;
    for (int attempt = 0; attempt < 50 && !settled && p.Running(); ++attempt) {
      if (attempt > 0) {
        p.Signal(SIGCONT);
        p.Pump(3ms);
      }
      p.Signal(SIGSTOP);
      for (std::uint64_t before = ~0ULL; before != p.BytesReceived();) {
        before = p.BytesReceived();
        p.Pump(100ms);
      }
      settled = p.Output().ends_with("\x1b[?2026l") && HighlightedLabels(p, labelColumn, labelRow) == 1;
    }
    ASSERT_TRUE(p.Running()) << "the run ended before it could be stopped";
    ASSERT_TRUE(settled) << "no stop showed one disk phase highlighted\n" << p.ScreenText();
  }

  static void FinishRun(PtyProcess& p) {
    p.Signal(SIGCONT);
    const harness::ExitStatus status = p.WaitExit(60s);
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, 0);
    for (int row = 1; row <= p.Rows(); ++row) {
      EXPECT_EQ(p.RowText(row), row == 24 ? "TRAXO Finished" : "") << "row " << row << "\n" << p.ScreenText();
    }
    EXPECT_EQ(p.ScrolledRows(), 0);
  }

  void ExpectCopiesWhole() const {
    for (int i = 1; i <= kFiles; ++i) {
      const fs::path copy = dest_ / ("PART" + std::to_string(i) + ".BIN");
      ASSERT_TRUE(fs::exists(copy)) << copy;
      EXPECT_EQ(fs::file_size(copy), kFileSize) << copy;
    }
  }

  static fs::path* root_;
  fs::path dest_;
};

fs::path* ProgressScreen::root_ = nullptr;

const std::string kWide = Repeat("═", 75);
const std::string kNarrow = Repeat("═", 38);
const std::string kLeftBottom = "╘" + Repeat("═", 31) + "╛";

// The Input/Output Files window, at the same place in both modes.
std::vector<Expected> TopRows() {
  return {
      {"Input/Output Files", 2, 3, "╒" + kWide + "╕"},
      {"Input/Output Files", 2, 4, "│  Input File: C:\\"},
      {"Input/Output Files", 78, 4, "│"},
      {"Input/Output Files", 2, 5, "│ Output File: C:\\"},
      {"Input/Output Files", 78, 5, "│"},
      {"Input/Output Files", 2, 6, "╘" + kWide + "╛"},
  };
}

void ExpectBanner(const PtyProcess& p) {
  const std::string banner = p.RowText(1);
  EXPECT_TRUE(banner.ends_with("TRAXO v4.2ß")) << banner;
  EXPECT_EQ(p.Cell(80, 1).Char, U' ');
  EXPECT_EQ(p.Cell(1, 1).Fg, VgaColour(kLightCyan));
  EXPECT_EQ(p.Cell(80, 1).Bg, VgaColour(kBlue));
}

TEST_F(ProgressScreen, FiftyLinesShowEveryWindowAtItsPlaceThenOnlyTheFinishMessage) {
  PtyProcess p(Options(50, {}));
  ASSERT_NO_FATAL_FAILURE(StopMidRun(p, 45, 39, 16));

  ExpectBanner(p);
  std::vector<Expected> table = TopRows();
  const std::vector<Expected> windows = {
      {"Current File", 2, 8, "╒═════════≡Current File≡════════╕"},
      {"Current File", 2, 9, "│        File Size: 300.000.000 │"},
      {"Current File", 2, 10, "├───────────────────────────────┤"},
      {"Current File", 2, 11, "│     Block Number:   "},
      {"Current File", 2, 16, "│CopySpeed(Kb/Sec):   "},
      {"Current File", 2, 17, kLeftBottom},
      {"Disk Status", 39, 8, "╒════════════≡Disk Status≡═════════════╕"},
      {"Disk Status", 39, 16, "│ READING   WRITING   VERIFYING   DONE │"},
      {"Disk Status", 39, 17, "╘" + kNarrow + "╛"},
      {"Total Files", 2, 19, "╒══════════≡Total Files≡════════╕"},
      {"Total Files", 2, 20, "│  Number of Files:           3 │"},
      {"Total Files", 2, 21, "│  Total File Size: 900.000.000 │"},
      {"Total Files", 2, 26, "│     Elapsed time:    "},
      {"Total Files", 2, 27, "│   Estimated time:    "},
      {"Total Files", 2, 28, kLeftBottom},
      {"File List", 39, 19, "╒═════════════≡File List≡══════════════╕"},
      {"File List", 39, 33, "│C:\\"},
      {"File List", 78, 33, "│"},
      {"File List", 39, 34, "╘" + kNarrow + "╛"},
      {"Options", 2, 30, "╒════════≡TRAXO Options≡════════╕"},
      {"Options", 2, 31, "│            Verify: NO         │"},
      {"Options", 2, 32, "│ Overwrite Warning: ALWAYS     │"},
      {"Options", 2, 34, "│Graphics CopySpeed: YES        │"},
      {"Options", 2, 37, kLeftBottom},
      {"Copy Speed", 39, 36, "╒═════════════≡Copy Speed≡═════════════╕"},
      {"Copy Speed", 39, 43, "╘" + kNarrow + "╛"},
      {"Destination Drive", 2, 39, "╒═════≡Destination Drive C:≡════╕"},
      {"Destination Drive", 2, 40, "│   Drive Capacity: "},
      {"Destination Drive", 2, 41, "│       Bytes Free: "},
      {"Destination Drive", 2, 42, "│Enough free Bytes:"},
      {"Destination Drive", 2, 43, kLeftBottom},
      {"Percentage", 2, 45, "╒" + kWide + "╕"},
      {"Percentage", 2, 46, "│Percentage Completed:" + std::string(54, ' ') + "│"},
      {"Percentage", 2, 47, "│ File:"},
      {"Percentage", 77, 47, "%│"},
      {"Percentage", 2, 48, "│Total:"},
      {"Percentage", 77, 48, "%│"},
      {"Percentage", 2, 49, "╘" + kWide + "╛"},
      {"Percentage shadow, the last row", 1, 50, "  " + Repeat("▀", 77) + " "},
  };
  table.insert(table.end(), windows.begin(), windows.end());
  ExpectTexts(p, table);
  EXPECT_NE(p.RowText(33).find("\\SRC\\PART"), std::string::npos) << p.RowText(33);

  struct Window {
    const char* Name;
    int Column, Row, Width, LastRow;
  };
  const Window placed[] = {
      {"Input/Output Files", 2, 3, 77, 6}, {"Current File", 2, 8, 33, 17},
      {"Disk Status", 39, 8, 40, 17},      {"Total Files", 2, 19, 33, 28},
      {"File List", 39, 19, 40, 34},       {"Options", 2, 30, 33, 37},
      {"Copy Speed", 39, 36, 40, 43},      {"Destination Drive", 2, 39, 33, 43},
      {"Percentage", 2, 45, 77, 49},
  };
  for (const Window& w : placed) {
    ExpectPanelColours(p, w.Name, w.Column, w.Row);
    ExpectPanelColours(p, w.Name, w.Column, w.Row + 1);
    ExpectShadow(p, w.Name, w.Column, w.Row, w.Width, w.LastRow);
  }
  // The cyan screen between and around the windows.
  for (const auto& [column, row] :
       std::vector<std::pair<int, int>>{{1, 2}, {80, 2}, {1, 30}, {37, 20}, {80, 45}}) {
    EXPECT_EQ(p.Cell(column, row).Bg, VgaColour(kCyan)) << "screen at (" << column << "," << row << ")";
  }
  ExpectLabelColours(p, 39, 16);
  // The box of the large letters is in the colours of a phase.
  for (int row = 10; row <= 14; ++row) {
    const harness::Rgb bg = p.Cell(40, row).Bg;
    EXPECT_TRUE(bg == VgaColour(kGreen) || bg == VgaColour(kRed) || bg == VgaColour(kCyan))
        << "disk status row " << row << " on " << harness::ToHex(bg);
  }

  ASSERT_NO_FATAL_FAILURE(FinishRun(p));
  ExpectCopiesWhole();
}

TEST_F(ProgressScreen, TwentyFiveLinesShowTheCompactLayoutThenOnlyTheFinishMessage) {
  PtyProcess p(Options(25, {"-25"}));
  ASSERT_NO_FATAL_FAILURE(StopMidRun(p, 20, 39, 9));

  ExpectBanner(p);
  std::vector<Expected> table = TopRows();
  const std::vector<Expected> windows = {
      {"Current File", 2, 7, "╒═════════≡Current File≡════════╕"},
      {"Current File", 2, 8, "│        File Size: 300.000.000 │"},
      {"Current File", 2, 16, kLeftBottom},
      {"Disk Status", 39, 8, "╒════════════≡Disk Status≡═════════════╕"},
      {"Disk Status", 39, 9, "│ READING   WRITING   VERIFYING   DONE │"},
      {"Disk Status", 39, 10, "╘" + kNarrow + "╛"},
      {"File List", 39, 12, "╒═════════════≡File List≡══════════════╕"},
      {"File List", 39, 17, "│C:\\"},
      {"File List", 39, 18, "╘" + kNarrow + "╛"},
      {"Percentage", 39, 20, "╒" + kNarrow + "╕"},
      {"Percentage", 39, 21, "│Percentage Completed:                 │"},
      {"Percentage", 39, 22, "│ File:"},
      {"Percentage", 77, 22, "%│"},
      {"Percentage", 39, 23, "│Total:"},
      {"Percentage", 77, 23, "%│"},
      {"Percentage", 39, 24, "╘" + kNarrow + "╛"},
      {"Total Files", 2, 17, "╒══════════≡Total Files≡════════╕"},
      {"Total Files", 2, 18, "│  Number of Files:           3 │"},
      {"Total Files", 2, 24, "│     Elapsed time:    "},
      {"Total Files", 2, 25, "│   Estimated time:    "},
      {"Total Files", 34, 25, "│"},
      // Right of it only shadows: the window's rows below the screen are
      // written nowhere else.
      {"row 25 right of Total Files", 35, 25, "█    " + Repeat("▀", 40) + " "},
  };
  table.insert(table.end(), windows.begin(), windows.end());
  ExpectTexts(p, table);
  EXPECT_NE(p.RowText(17).find("\\SRC\\PART"), std::string::npos) << p.RowText(17);
  // No window of the 50-line screen only, and nothing pushed off the top.
  for (const char* title : {"TRAXO Options", "Copy Speed", "Destination Drive"}) {
    EXPECT_FALSE(AnyRowContains(p, title)) << title << "\n" << p.ScreenText();
  }
  EXPECT_EQ(p.ScrolledRows(), 0);

  struct Window {
    const char* Name;
    int Column, Row, Width, LastRow;
  };
  const Window placed[] = {
      {"Input/Output Files", 2, 3, 77, 6}, {"Current File", 2, 7, 33, 16}, {"Disk Status", 39, 8, 40, 10},
      {"File List", 39, 12, 40, 18},       {"Percentage", 39, 20, 40, 24},
  };
  for (const Window& w : placed) {
    ExpectPanelColours(p, w.Name, w.Column, w.Row);
    ExpectPanelColours(p, w.Name, w.Column, w.Row + 1);
  }
  ExpectPanelColours(p, "Total Files", 2, 17);
  ExpectPanelColours(p, "Total Files", 3, 25);
  // The Current File body covers the left part of the Input/Output Files
  // shadow row; its right part stays.
  ExpectShadow(p, "Disk Status", 39, 8, 40, 10);
  ExpectShadow(p, "File List", 39, 12, 40, 18);
  ExpectShadow(p, "Percentage", 39, 20, 40, 24);
  EXPECT_EQ(p.Cell(79, 7).Char, U'▀');
  EXPECT_EQ(p.Cell(79, 7).Fg, VgaColour(kDarkGrey));
  EXPECT_EQ(p.Cell(1, 2).Bg, VgaColour(kCyan));
  EXPECT_EQ(p.Cell(37, 12).Bg, VgaColour(kCyan));
  ExpectLabelColours(p, 39, 9);

  ASSERT_NO_FATAL_FAILURE(FinishRun(p));
  ExpectCopiesWhole();
}

// The display redraws the panels after every block, but the terminal is
// sent only what changed, at a capped frame rate: a copy of 1 GiB (16,778
// blocks) must cost the terminal little.
TEST(TerminalOutput, AWholeGibibyteCopySendsTheTerminalUnderTwoMegabytes) {
  const harness::ScratchDir scratch("to");
  ASSERT_TRUE(scratch.Made());
  const fs::path& root = scratch.Path();
  const fs::path source = root / "ONEGIB.DAT";
  constexpr std::uint64_t kGibibyte = 1ULL << 30;
  if (!WriteDataFile(source, kGibibyte, 7)) FAIL() << "could not write " << source;
  fs::create_directories(root / "DEST");
  RunOptions options;
  options.Program = TRAXO_BINARY;
  options.Args = {source.string(), (root / "DEST").string()};
  options.Columns = 80;
  options.Rows = 50;
  options.WorkDir = root.string();
  PtyProcess p(options);
  const harness::ExitStatus status = p.Started() ? p.WaitExit(60s) : harness::ExitStatus{};
  const bool copiedWhole = fs::exists(root / "DEST" / "ONEGIB.DAT") &&
                           fs::file_size(root / "DEST" / "ONEGIB.DAT") == kGibibyte;
  // The two gibibytes go at once, not at the end of the test.
  fs::remove_all(root);
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_TRUE(copiedWhole);
  EXPECT_EQ(p.RowText(24), "TRAXO Finished");
  EXPECT_LT(p.BytesReceived(), 2'000'000u) << "terminal output of the whole copy";
}

}  // namespace
