/*
 * Checks the File List, the input and output file window and the options window by setting the
 * global records, calling the drawing functions and reading the screen cells back. A pushed name
 * travels from SourcePath through PushFileList into FileListRows and onto the screen, and several
 * tests compare both places. Fresh resets these shared records and draws an empty list; a test
 * sets its own options after it, since Fresh would wipe them. The cursor is checked too: a push
 * leaves it after the newest row, while marking a mismatch and showing the file names put it back.
 */
#include "display/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/screen_layout.h"
#include "driver/copy_stats.h"
#include "driver/settings.h"
#include "platform/terminal/console.h"
#include "screen/text_window.h"
#include "support/golden.h"

namespace {

// The layout is worked out before the frame is drawn, because ShownRow and the drawing depend on
// the origin in ScreenLayout, which was emptied above.
void Fresh(std::uint8_t fiftyLines) {
  Settings = SettingsRecord{};
  Settings.FiftyLines = fiftyLines;
  CopyStats = {};
  ScreenLayout = {};
  SourcePath = "";
  DestPath = "";
  for (auto& row : FileListRows) row = "";
  platform::ConsoleInit(50);
  platform::SetScreenMode(fiftyLines == 1 ? platform::kMode50Lines : platform::kMode25Lines);
  SetScreenLayout();
  DrawFileListFrame();
  ClearFileList();
}

// Resizing would also cut a longer text without notice, so callers pass text that fits the width.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// The 38 inner columns of File List row +r.
std::string ShownRow(int r) {
  // Adding 1 skips the left frame line. Row 0 is the title line, so r matches the index into
  // FileListRows.
  return golden::CellsText(ScreenLayout.FileListOrigin.Column + 1, ScreenLayout.FileListOrigin.Row + r, 38);
}

// PushFileList takes no argument; it picks the name up from SourcePath.
void Push(const std::string& name) {
  SourcePath = name;
  PushFileList();
}

// These two names lie on either side of the limit: 38 characters fill the row exactly, 39 are one
// too many.
const std::string kName38 = "C:\\PROJECTS\\TRAXO\\DOCUMENTS\\README.TXT";
const std::string kName39 = "C:\\PROJECTS\\TRAXO\\DOCUMENTS\\READMEX.TXT";
const std::string kSkipped = "Skipped C:\\ARCHIVE\\PROJECTS\\2024\\REPORTS\\SUMMARY.TXT";

std::string DeepPath() {
  std::string path = "C:";
  // Numbers 10 to 39 keep every folder at 9 characters, so the path has 2 + 30 * 9 + 9 = 281.
  for (int i = 0; i < 30; ++i) path += "\\FOLDER" + std::to_string(10 + i);
  return path + "\\LAST.TXT";
}

TEST(FileList, NewestRowIsFittedToThirtyEightColumns) {
  struct Case {
    const char* Name;
    std::string Source;
    std::uint8_t Verify;
    std::uint16_t MismatchAtPush;
    std::string Row;
  };
  // A name over 38 characters becomes "..." and its last 35, so kName39 loses its first four,
  // "C:\P". The verify mark then takes the last 7 columns of the row already fitted, which is why
  // "READMEX.TXT" ends as "READ" before it.
  const std::string deep = DeepPath();
  const std::vector<Case> cases = {
      {"short name padded", "C:\\A.TXT", 0, 0, Padded("C:\\A.TXT", 38)},
      {"38 characters shown whole", kName38, 0, 0, kName38},
      {"39 characters cut", kName39, 0, 0, "...ROJECTS\\TRAXO\\DOCUMENTS\\READMEX.TXT"},
      // "Skipped" goes with the cut.
      {"skipped long name", kSkipped, 0, 0, "...E\\PROJECTS\\2024\\REPORTS\\SUMMARY.TXT"},
      {"path far past 100 characters", deep, 0, 0, "..." + deep.substr(deep.size() - 35)},
      {"verify mark on a short name", "C:\\A.TXT", 1, 0, Padded("C:\\A.TXT", 31) + "   [OK]"},
      {"verify mark on a cut name", kName39, 1, 0, "...ROJECTS\\TRAXO\\DOCUMENTS\\READ   [OK]"},
      {"verify mark on a skipped file", kSkipped, 1, 0, "...E\\PROJECTS\\2024\\REPORTS\\SUMM   [OK]"},
      // The previous file's verify result never marks this file.
      {"earlier mismatch not shown", "C:\\B.TXT", 1, 1, Padded("C:\\B.TXT", 31) + "   [OK]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh(1);
    Settings.Verify = c.Verify;
    CopyStats.VerifyMismatch = c.MismatchAtPush;
    Push(c.Source);
    // Guards the table itself: an expected row of the wrong width stops the test here instead of
    // looking like a drawing error.
    ASSERT_EQ(c.Row.size(), 38u);
    // Row 14 is the bottom row in 50-line mode, where the newest file stands.
    EXPECT_EQ(FileListRows[14].View(), c.Row);
    EXPECT_EQ(ShownRow(14), c.Row);
  }
}

TEST(FileList, RowsScrollUpWithTheNewestAtTheBottom) {
  Fresh(1);
  const std::string blank(38, ' ');
  Push("C:\\FILE1.TXT");
  Push("Skipped C:\\FILE2.TXT");
  Push("C:\\FILE3.TXT");
  // Fewer files than rows: the upper rows stay blank.
  for (int r = 1; r <= 11; ++r) {
    EXPECT_TRUE(FileListRows[r].Empty()) << r;
    EXPECT_EQ(ShownRow(r), blank) << r;
  }
  EXPECT_EQ(ShownRow(12), Padded("C:\\FILE1.TXT", 38));
  EXPECT_EQ(ShownRow(13), Padded("Skipped C:\\FILE2.TXT", 38));
  EXPECT_EQ(ShownRow(14), Padded("C:\\FILE3.TXT", 38));
  // Frame lines on both sides, in the panel colours.
  for (int r = 1; r <= 14; ++r) {
    EXPECT_EQ(golden::CellsText(39, 19 + r, 1), "\xB3");
    EXPECT_EQ(golden::CellsText(78, 19 + r, 1), "\xB3");
    for (int c = 39; c <= 78; ++c) ASSERT_EQ(platform::CellAt(c, 19 + r).Attr, 0x1B) << c << "," << r;
  }

  // Sixteen pushes into 14 rows leave files 3 to 16, so row r shows file r + 2. File 2, the one
  // with the "Skipped" prefix, has scrolled off, so one pattern fits all rows.
  for (int i = 4; i <= 16; ++i) Push("C:\\FILE" + std::to_string(i) + ".TXT");
  for (int r = 1; r <= 14; ++r) {
    EXPECT_EQ(ShownRow(r), Padded("C:\\FILE" + std::to_string(r + 2) + ".TXT", 38)) << r;
  }
  // Every push counts, the skipped file's too.
  EXPECT_EQ(CopyStats.FilesCopied, 16);
  // The cursor stays right after the newest row.
  EXPECT_EQ(platform::WhereX(), 39 + 39);
  EXPECT_EQ(platform::WhereY(), 19 + 14);
}

TEST(FileList, TwentyFiveLineModeUsesFiveRows) {
  Fresh(0);
  for (int i = 1; i <= 7; ++i) Push("C:\\FILE" + std::to_string(i) + ".TXT");
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(ShownRow(r), Padded("C:\\FILE" + std::to_string(r + 2) + ".TXT", 38)) << r;
  }
  // The title is on row 12 and the five list rows on 13 to 17, which puts the bottom line on 18.
  EXPECT_EQ(golden::CellsText(39, 18, 40), Cp437("╘══════════════════════════════════════╛").View());
  EXPECT_EQ(CopyStats.FilesCopied, 7);
  EXPECT_EQ(platform::WhereX(), 78);
  EXPECT_EQ(platform::WhereY(), 12 + 5);
}

TEST(FileList, MismatchRewritesOnlyTheNewestRow) {
  Fresh(1);
  Settings.Verify = 1;
  Push("C:\\GOOD.TXT");
  Push("C:\\BAD.TXT");
  // Moves the cursor away from the list, where the pushes left it, so that the checks below can
  // tell whether the marking restores it.
  platform::GotoXY(3, 4);
  MarkFileListMismatch();
  // "[ERROR]" and "   [OK]" are both 7 characters, so the new mark covers the old one completely.
  EXPECT_EQ(ShownRow(14), Padded("C:\\BAD.TXT", 31) + "[ERROR]");
  EXPECT_EQ(FileListRows[14].View(), Padded("C:\\BAD.TXT", 31) + "[ERROR]");
  EXPECT_EQ(ShownRow(13), Padded("C:\\GOOD.TXT", 31) + "   [OK]");
  EXPECT_EQ(platform::WhereX(), 3);
  EXPECT_EQ(platform::WhereY(), 4);
  // The mark scrolls up with its row.
  Push("C:\\NEXT.TXT");
  EXPECT_EQ(ShownRow(13), Padded("C:\\BAD.TXT", 31) + "[ERROR]");
  EXPECT_EQ(ShownRow(14), Padded("C:\\NEXT.TXT", 31) + "   [OK]");

  // Without verifying there is no mark to change.
  Fresh(1);
  // Fresh has set Settings.Verify back to its default, so this row is pushed without a mark and
  // must stay unchanged.
  Push("C:\\PLAIN.TXT");
  MarkFileListMismatch();
  EXPECT_EQ(ShownRow(14), Padded("C:\\PLAIN.TXT", 38));
}

// An upper-case path of exactly n characters (n of at least 12), its file name
// made of the letter given.
std::string PathOfLength(std::size_t n, char letter) {
  // Each folder adds 8 characters and is only added while more than 12 are missing, which leaves
  // room for the backslash and at least four letters. For n = 60 the folders stop at 50, the
  // backslash makes 51 and nine letters fill the rest.
  std::string path = "C:";
  int folder = 0;
  while (path.size() + 12 < n) path += "\\DIR" + std::to_string(1000 + folder++);
  path += "\\";
  while (path.size() < n) path += letter;
  return path;
}

TEST(InOutFiles, LongNamesKeepTheFrameInPlace) {
  struct Case {
    std::size_t Length;
    std::string (*Fitted)(const std::string&);
  };
  // The name field is 61 columns wide: 77 less two frame lines and a 14-character label. From 62
  // characters on, "..." and the last 58 fill it exactly.
  const std::vector<Case> cases = {
      {12, [](const std::string& p) { return Padded(p, 61); }},
      {60, [](const std::string& p) { return p + " "; }},
      {61, [](const std::string& p) { return p; }},
      {62, [](const std::string& p) { return "..." + p.substr(p.size() - 58); }},
      {300, [](const std::string& p) { return "..." + p.substr(p.size() - 58); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    Fresh(1);
    // Different letters make a swap of the two names visible even when both are cut.
    const std::string source = PathOfLength(c.Length, 'S');
    const std::string dest = PathOfLength(c.Length, 'D');
    ASSERT_EQ(source.size(), c.Length);
    SourcePath = source;
    DestPath = dest;
    platform::GotoXY(9, 9);
    ShowInOutFiles();
    const std::string side = "\xB3";
    EXPECT_EQ(golden::CellsText(2, 3, 77),
              Cp437("╒═══════════════════════════════════════════════════════════════════════════╕").View());
    EXPECT_EQ(golden::CellsText(2, 4, 77), side + "  Input File: " + c.Fitted(source) + side);
    EXPECT_EQ(golden::CellsText(2, 5, 77), side + " Output File: " + c.Fitted(dest) + side);
    EXPECT_EQ(golden::CellsText(2, 6, 77),
              Cp437("╘═══════════════════════════════════════════════════════════════════════════╛").View());
    EXPECT_EQ(golden::CellsText(79, 4, 2), "  ");  // nothing past the frame
    for (int r = 3; r <= 6; ++r) {
      for (int col = 2; col <= 78; ++col) ASSERT_EQ(platform::CellAt(col, r).Attr, 0x1B) << col << "," << r;
    }
    EXPECT_EQ(platform::WhereX(), 9);
    EXPECT_EQ(platform::WhereY(), 9);
  }
}

TEST(Options, ShowsTheSettingsInForce) {
  Fresh(1);
  Settings.Verify = 1;
  Settings.OverwriteMode = "NEVER";
  Settings.SpeedGraph = 0;
  Settings.FileSelector = 1;
  Settings.TimeDate = 0;
  // Subdirectories is not set above, so its NO comes from the defaults in SettingsRecord.
  ShowOptions();
  const std::vector<std::string> rows = {
      std::string(Cp437("╒════════≡TRAXO Options≡════════╕").View()),
      std::string(Cp437("│            Verify: YES        │").View()),
      std::string(Cp437("│ Overwrite Warning: NEVER      │").View()),
      std::string(Cp437("│    Subdirectories: NO         │").View()),
      std::string(Cp437("│Graphics CopySpeed: NO         │").View()),
      std::string(Cp437("│     File Selector: YES        │").View()),
      std::string(Cp437("│ Current time/date: NO         │").View()),
      std::string(Cp437("╘═══════════════════════════════╛").View()),
  };
  for (int r = 0; r < 8; ++r) EXPECT_EQ(golden::CellsText(2, 30 + r, 33), rows[r]) << r;

  // Drawn again without Fresh: "SIZE" is one character shorter than "NEVER", so the padding must
  // wipe the leftover "R".
  Settings.OverwriteMode = "SIZE";
  ShowOptions();
  EXPECT_EQ(golden::CellsText(2, 32, 33), Cp437("│ Overwrite Warning: SIZE       │").View());
}

}  // namespace
