/*
 * Draws the copy program's progress panels on an emulated console and compares the resulting cells
 * with expected text, attributes or golden screens. The drawing functions take their input from
 * global records, the fake clock and the fake disk, so a test fills those first and calls the draw
 * function last. The CopyRunScreen tests replay a run block by block, which also exercises the
 * order of counter updates and redraws. The ShowProgress tests start from one fixed mid-run state
 * and change single fields. Because the records outlive a test, the setup helpers reset them
 * before use.
 */
#include "display/progress_panels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/disk_status.h"
#include "display/file_list.h"
#include "display/screen_layout.h"
#include "display/speed_graph.h"
#include "driver/copy_stats.h"
#include "driver/settings.h"
#include "platform/system/clock.h"
#include "platform/system/disk_space.h"
#include "platform/terminal/console.h"
#include "screen/text_window.h"
#include "support/golden.h"

namespace {

// Decimal bytes, too many for 32 bits; the panel shows it in units of 1048576 bytes, cut to
// 3.814.697M.
constexpr std::int64_t k4TB = 4000000000000;

// Puts the shared records, the console and the layout into a known start state. The records are
// cleared first, then the console gets its mode, and SetScreenLayout comes last because it fills
// the ScreenLayout that was just emptied. Callers must set their own fields afterwards, since
// anything set earlier is lost.
void FreshRecords(std::uint8_t fiftyLines) {
  Settings = SettingsRecord{};
  Settings.FiftyLines = fiftyLines;
  CopyStats = {};
  ScreenLayout = {};
  for (auto& value : SpeedHistory) value = 0;
  for (auto& row : FileListRows) row = "";
  SourcePath = "";
  DestPath = "";
  DestDriveLetter = "C";
  DestDriveNumber = 3;
  platform::ConsoleInit(50);
  platform::SetScreenMode(fiftyLines == 1 ? platform::kMode50Lines : platform::kMode25Lines);
  SetScreenLayout();
}

// The run of the golden screens: three files, 30,150,000 bytes in all; the
// first skipped, the second of 100000 bytes being copied with verify on.
class CopyRunScreen : public testing::Test {
 protected:
  // Brings the run to the moment before the first block of the second file. The frames are drawn
  // once here; the later redraws only update what stands inside them.
  void Start(std::uint8_t fiftyLines) {
    FreshRecords(fiftyLines);
    Settings.Verify = 1;
    // The banner leaves the screen cleared to its background.
    platform::SetBackground(ScreenLayout.ScreenBackground);
    platform::ClearScreen();
    DrawEmptyFrames();
    ClearFileList();
    platform::SetFakeDiskSpace(k4TB, 1000000000000);
    platform::SetFakeClock({10, 0, 0, 0}, 0);
    // Seconds since midnight, 36000 here, which equals the fake clock's 10:00:00, so the run
    // starts with no time elapsed.
    CopyStats.RunStart = 10 * 3600;
    CopyStats.FileCount = 3;
    CopyStats.TotalBytes = 50000 + 100000 + 30000000;

    // PushFileList takes no argument, so the paths have to be in the records before each call. The
    // word for a skipped file is part of the path text itself.
    SourcePath = "Skipped C:\\DOCS\\NOTES.TXT";
    PushFileList();
    // A skipped file counts as copied in the run's total. Without this the total could not reach
    // 30,150,000 and the space still needed would be 50,000 bytes too high.
    CopyStats.TotalCopied += 50000;

    SourcePath = "C:\\DOCS\\REPORT.DOC";
    DestPath = "C:\\BACKUP\\REPORT.DOC";
    PushFileList();
    CopyStats.FileSize = 100000;
    CopyStats.BytesRemaining = 100000;
    CopyStats.BlockNumber = 0;
    ShowInOutFiles();
  }

  // One block as the copier moves it: counters first, then the redraw.
  void CopyBlock(std::int64_t size, std::int64_t kbPerSecond, platform::ClockTime now) {
    CopyStats.BytesRemaining -= size;
    CopyStats.BlockNumber += 1;
    ShowDiskStatus(kPhaseReading);
    ShowDiskStatus(kPhaseWriting);
    // The total grows only after both disk phases were shown, but before ShowProgress, which draws
    // the total bar and the needed space from it.
    CopyStats.TotalCopied += size;
    CopyStats.SpeedSum += kbPerSecond;
    CopyStats.SpeedSamples += 1;
    // Must precede ShowProgress, which reads the clock for the elapsed time.
    platform::SetFakeClock(now, 0);
    ShowProgress(size);
  }

  // Rewinds the per-file counters so that the file bar starts again from zero. The run's total and
  // the speed sums stay as the copy pass left them.
  void StartVerify() {
    CopyStats.BytesRemaining = CopyStats.FileSize;
    CopyStats.BlockNumber = 0;
    CopyStats.VerifyMismatch = 0;
    ShowInOutFiles();
  }

  // Works like CopyBlock but leaves TotalCopied alone, because the file's bytes were already
  // counted while copying and would otherwise count twice.
  void VerifyBlock(std::int64_t size, std::int64_t kbPerSecond, platform::ClockTime now) {
    CopyStats.BytesRemaining -= size;
    CopyStats.BlockNumber += 1;
    ShowDiskStatus(kPhaseVerifying);
    CopyStats.SpeedSum += kbPerSecond;
    CopyStats.SpeedSamples += 1;
    platform::SetFakeClock(now, 0);
    ShowProgress(size);
  }
};

TEST_F(CopyRunScreen, AfterTheSecondBlock) {
  Start(1);
  CopyBlock(64000, 600, {10, 2, 4, 0});
  CopyBlock(32768, 700, {10, 2, 5, 0});
  // 100000 - 64000 - 32768 = 3232, the short block that would finish the file.
  ASSERT_EQ(CopyStats.BytesRemaining, 3232);
  EXPECT_SCREEN("display_copy_second_block");
}

// The same two blocks as in the 50-line test, so the two golden screens differ by the screen mode
// alone: here the bars are 28 cells wide and no graph is drawn.
TEST_F(CopyRunScreen, AfterTheSecondBlockIn25Lines) {
  Start(0);
  CopyBlock(64000, 600, {10, 2, 4, 0});
  CopyBlock(32768, 700, {10, 2, 5, 0});
  EXPECT_SCREEN("display_copy_second_block_25");
}

// After the last block the file is done; the drive has one byte less than the
// run still needs.
TEST_F(CopyRunScreen, AfterTheLastBlockWithLowSpace) {
  Start(1);
  CopyBlock(64000, 600, {10, 2, 4, 0});
  CopyBlock(32768, 700, {10, 2, 5, 0});
  // Set before the last block so that this block's redraw already compares the new free space with
  // the 30,000,000 bytes left.
  platform::SetFakeDiskSpace(k4TB, 30000000 - 1);
  CopyBlock(3232, 400, {10, 2, 6, 0});
  ShowDiskStatus(kPhaseDone);
  ASSERT_EQ(CopyStats.TotalBytes - CopyStats.TotalCopied, 30000000);
  EXPECT_SCREEN("display_copy_last_block_low_space");
}

TEST_F(CopyRunScreen, DuringTheVerifyPass) {
  Start(1);
  CopyBlock(64000, 600, {10, 2, 4, 0});
  CopyBlock(32768, 700, {10, 2, 5, 0});
  CopyBlock(3232, 400, {10, 2, 6, 0});
  ShowDiskStatus(kPhaseDone);
  StartVerify();
  // Leaves 36000 bytes of the file to verify while the total stays at 150,000. The average now
  // covers both passes: (600 + 700 + 400 + 800) / 4 = 625.
  VerifyBlock(64000, 800, {10, 2, 7, 0});
  EXPECT_SCREEN("display_verify_first_block");
}

// A panel state to vary one field at a time: the second block of the golden run.
void PanelState(std::uint8_t fiftyLines) {
  // Reaches the counters of the second block directly, without drawing frames or filling the file
  // list. Only the rows that the tested call writes itself are therefore on the screen.
  FreshRecords(fiftyLines);
  platform::SetFakeDiskSpace(k4TB, 1000000000000);
  platform::SetFakeClock({10, 2, 5, 0}, 0);
  CopyStats.RunStart = 10 * 3600;
  CopyStats.FileSize = 100000;
  CopyStats.BytesRemaining = 3232;
  CopyStats.BlockNumber = 2;
  CopyStats.SpeedSum = 1300;
  CopyStats.SpeedSamples = 2;
  CopyStats.FileCount = 3;
  CopyStats.FilesCopied = 2;
  CopyStats.TotalBytes = 30150000;
  // The skipped file and two blocks: 50000 + 64000 + 32768. This leaves 30,003,232 bytes to copy.
  CopyStats.TotalCopied = 146768;
}

// Builds the expected bar, done cells first. The value of done must lie between 0 and width, as a
// negative count would turn into a huge size in the cast.
std::string Bar(int done, int width) {
  return std::string(static_cast<std::size_t>(done), '\xB2') +
         std::string(static_cast<std::size_t>(width - done), '\xB0');
}

// Checks both bars in both screen widths. The cells come from the percentage already cut to an
// integer, not from the byte ratio: two thirds gives 66 percent and 66 × 65 div 100 = 42 cells,
// where the ratio itself would give 43. The 300 PB case needs care in the product, since its done
// bytes times 100 exceed 64 bits. A total of 0 bytes counts as 100 percent.
TEST(ShowProgress, PercentageBars) {
  struct Case {
    const char* Name;
    std::int64_t FileSize, BytesRemaining, TotalBytes, TotalCopied;
    int FilePercent, TotalPercent;
    int FileCells65, TotalCells65, FileCells28, TotalCells28;
  };
  const std::vector<Case> cases = {
      {"nothing yet", 100000, 100000, 300, 0, 0, 0, 0, 0, 0, 0},
      {"a third", 300, 201, 300, 99, 33, 33, 21, 21, 9, 9},
      {"all", 100000, 0, 300, 300, 100, 100, 65, 65, 28, 28},
      {"wide products", 3000000000000, 2000000000000, 4000000000000, 1000000000000, 33, 25, 21, 16, 9, 7},
      // Fractions of a half and more are cut, in the percentages and in the
      // bars' cells (50 of 65 cells is 32.5, 99 of 28 is 27.72).
      {"half a percent and 99.5", 200, 199, 200, 199, 0, 99, 0, 64, 0, 27},
      {"two thirds and 50.5", 3, 1, 1000, 505, 66, 50, 42, 32, 18, 14},
      {"just under all", 1000, 1, 8, 7, 99, 87, 64, 56, 27, 24},
      {"two thirds of 300 PB", 300000000000000000, 100000000000000000, 300000000000000000, 200000000000000000,
       66, 66, 42, 42, 18, 18},
      // Files that changed after the scan: the bars stay within their width.
      {"file shrank", 100, 150, 300, 400, 0, 100, 0, 65, 0, 28},
      {"file grew", 100, -50, 0, 64000, 100, 100, 65, 65, 28, 28},
  };
  for (const Case& c : cases) {
    for (std::uint8_t fifty : {std::uint8_t{1}, std::uint8_t{0}}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", fifty " << int{fifty});
      PanelState(fifty);
      CopyStats.FileSize = c.FileSize;
      CopyStats.BytesRemaining = c.BytesRemaining;
      CopyStats.TotalBytes = c.TotalBytes;
      CopyStats.TotalCopied = c.TotalCopied;
      ShowProgress(64000);
      // Read after PanelState, which fills the layout anew for each mode.
      const int x = ScreenLayout.PercentageOrigin.Column, y = ScreenLayout.PercentageOrigin.Row;
      const int width = fifty == 1 ? 65 : 28;
      const std::string side = "\xB3";
      // The 12 extra cells are two frame lines, the six-character label, three digits and the
      // percent sign.
      EXPECT_EQ(golden::CellsText(x, y + 2, width + 12),
                side + " File:" + Bar(fifty == 1 ? c.FileCells65 : c.FileCells28, width) +
                    RightAligned(c.FilePercent, 3).Str() + "%" + side);
      EXPECT_EQ(golden::CellsText(x, y + 3, width + 12),
                side + "Total:" + Bar(fifty == 1 ? c.TotalCells65 : c.TotalCells28, width) +
                    RightAligned(c.TotalPercent, 3).Str() + "%" + side);
    }
  }
}

// Elapsed time is the clock minus RunStart in whole seconds, with a day added when the clock has
// passed midnight: 90 - 86340 + 86400 = 150, shown as 00:02:30. With an average of 1000,
// 3600000000 bytes take 3600 seconds, shown as 01:00:00.
TEST(ShowProgress, ElapsedAndEstimatedTime) {
  struct Case {
    const char* Name;
    std::int32_t RunStart;
    platform::ClockTime Now;
    std::int64_t SpeedSum;
    std::int32_t SpeedSamples;
    std::int64_t TotalBytes;
    const char* Elapsed;
    const char* Estimated;
  };
  const std::vector<Case> cases = {
      // An integer average of 0 (1 div 2) gives the elapsed time as estimate.
      {"187 seconds", 36000, {10, 3, 7, 50}, 1, 2, 30150000, "   00:03:07", "   00:03:07"},
      {"3725 seconds", 36000, {11, 2, 5, 0}, 1, 2, 30150000, "   01:02:05", "   01:02:05"},
      {"past midnight", 23 * 3600 + 59 * 60, {0, 1, 30, 0}, 1, 2, 30150000, "   00:02:30", "   00:02:30"},
      {"no samples", 36000, {10, 0, 9, 0}, 0, 0, 30150000, "   00:00:09", "   00:00:09"},
      // The estimate of the whole run: TotalBytes div (average × 1000).
      {"from the average", 36000, {10, 0, 9, 0}, 2000, 2, 3600000000, "   00:00:09", "   01:00:00"},
      {"average truncated", 36000, {10, 0, 9, 0}, 1299, 2, 30150000, "   00:00:09", "   00:00:46"},
      // A hundred hours and more: the row is one character longer than the
      // window and is written whole, its frame line one column on.
      {"over a hundred hours", 36000, {10, 0, 9, 0}, 1, 1, 400000000, "   00:00:09", "   111:06:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PanelState(1);
    CopyStats.RunStart = c.RunStart;
    CopyStats.SpeedSum = c.SpeedSum;
    CopyStats.SpeedSamples = c.SpeedSamples;
    CopyStats.TotalBytes = c.TotalBytes;
    platform::SetFakeClock(c.Now, 0);
    ShowProgress(64000);
    EXPECT_EQ(golden::CellsText(22, 26, 11), c.Elapsed);
    // The width is taken from the expected text, because 111:06:40 makes the row 12 characters
    // instead of 11 and moves its frame line along.
    const int estimated = static_cast<int>(std::string_view(c.Estimated).size());
    EXPECT_EQ(golden::CellsText(22, 27, estimated), c.Estimated);
    EXPECT_EQ(golden::CellsText(22 + estimated, 27, 2), " \xB3");
    EXPECT_EQ(golden::CellsText(33, 26, 2), " \xB3");
    // ShowProgress also leaves the time it read in the record, including the hundredths that the
    // elapsed time ignores.
    EXPECT_EQ(CopyStats.ClockNow.Hours, c.Now.Hours);
    EXPECT_EQ(CopyStats.ClockNow.Minutes, c.Now.Minutes);
    EXPECT_EQ(CopyStats.ClockNow.Seconds, c.Now.Seconds);
    EXPECT_EQ(CopyStats.ClockNow.Hundredths, c.Now.Hundredths);
  }
}

// The displayed speed is rounded, unlike the truncated average behind the time estimate. The pairs
// 5 / 2 and 1201 / 2 tell this rounding from rounding halves to even, which would show 2 and 600.
TEST(ShowProgress, SpeedNumberRoundsHalvesAwayFromZero) {
  struct Case {
    std::int64_t Sum;
    std::int32_t Samples;
    const char* Shown;
  };
  const std::vector<Case> cases = {
      {5, 2, "        3"},  {7, 2, "        4"},  {1201, 2, "      601"}, {1199, 2, "      600"},
      {10, 3, "        3"}, {20, 3, "        7"}, {0, 1, "        0"},    {1234567890123, 1, "1234567890123"},
  };
  for (const Case& c : cases) {
    PanelState(1);
    CopyStats.SpeedSum = c.Sum;
    CopyStats.SpeedSamples = c.Samples;
    ShowProgress(64000);
    const std::string shown(c.Shown);
    // The frame line is expected right after the number, so the 13-digit speed pushes it outward
    // instead of being cut.
    EXPECT_EQ(golden::CellsText(24, 16, static_cast<int>(shown.size()) + 2), shown + " \xB3")
        << c.Sum << " / " << c.Samples;
  }
}

TEST(ShowProgress, FreeSpaceVerdict) {
  struct Case {
    const char* Name;
    std::int64_t Capacity, Free, Needed;
    const char* CapacityText;
    const char* FreeText;
    bool Enough;
  };
  const std::vector<Case> cases = {
      {"needed equals free", 5000000, 1000, 1000, "  5.000.000", "      1.000", true},
      {"one byte more", 5000000, 1000, 1001, "  5.000.000", "      1.000", false},
      {"nothing needed", 5000000, 0, 0, "  5.000.000", "          0", true},
      {"drive that cannot be read", -1, -1, 1, "         -1", "         -1", false},
      {"4 TB drive", k4TB, k4TB, 1000, " 3.814.697M", " 3.814.697M", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PanelState(1);
    platform::SetFakeDiskSpace(c.Capacity, c.Free);
    // The panel compares free space with TotalBytes - TotalCopied, so adding to the copied bytes
    // sets the needed amount exactly.
    CopyStats.TotalBytes = CopyStats.TotalCopied + c.Needed;
    ShowProgress(64000);
    EXPECT_EQ(golden::CellsText(22, 40, 11), c.CapacityText);
    EXPECT_EQ(golden::CellsText(22, 41, 11), c.FreeText);
    if (c.Enough) {
      EXPECT_EQ(golden::CellsText(2, 42, 33), Cp437("│Enough free Bytes:YES          │").View());
      EXPECT_EQ(platform::CellAt(21, 42).Attr, 0x1B);
    } else {
      EXPECT_EQ(golden::CellsText(2, 42, 33), Cp437("│Enough free Bytes:NO! LOW SPACE│").View());
      // The warning colour covers the 13 characters of the verdict and must stop before the frame
      // line in column 34.
      for (int col = 21; col <= 33; ++col) EXPECT_EQ(platform::CellAt(col, 42).Attr, 0x9C) << col;
      EXPECT_EQ(platform::CellAt(34, 42).Attr, 0x1B);
    }
  }

  // A "YES" after a warning leaves nothing of the warning.
  PanelState(1);
  // With 30,003,232 bytes still needed, 10 free bytes give the warning and the 4 TB set below
  // gives the YES.
  platform::SetFakeDiskSpace(5000000, 10);
  ShowProgress(64000);
  platform::SetFakeDiskSpace(k4TB, k4TB);
  ShowProgress(64000);
  EXPECT_EQ(golden::CellsText(2, 42, 33), Cp437("│Enough free Bytes:YES          │").View());
  for (int col = 2; col <= 34; ++col) EXPECT_EQ(platform::CellAt(col, 42).Attr, 0x1B) << col;
}

// Rows are kept from one redraw to the next: every row must follow its value
// when it changes, also to a text of another width and back.
TEST(ShowProgress, EveryRowFollowsItsValueFromCallToCall) {
  struct Step {
    std::int64_t BlockNumber, SpeedSum, BytesRemaining, Free;
    const char* Blocks;
    const char* Speed;
    const char* Remaining;
    const char* FreeText;
  };
  const Step steps[] = {
      {2, 1300, 3232, 1000000000000, "        2", "      650", "      3.232", "   953.674M"},
      {3, 2469135780246, 3232, 999, "        3", "1234567890123", "      3.232", "        999"},
      {3, 1300, 0, 999, "        3", "      650", "          0", "        999"},
      {2, 1300, 3232, 1000000000000, "        2", "      650", "      3.232", "   953.674M"},
  };
  PanelState(1);
  // PanelState is called once, before the loop, so each step redraws over the previous one. The
  // last step repeats the first, which shows that the wide speed and the changed sizes leave no
  // trace.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Speed);
    CopyStats.BlockNumber = step.BlockNumber;
    CopyStats.SpeedSum = step.SpeedSum;
    CopyStats.BytesRemaining = step.BytesRemaining;
    platform::SetFakeDiskSpace(k4TB, step.Free);
    ShowProgress(64000);
    const std::string speed(step.Speed);
    // Rows 11 and 13 both show the block number.
    EXPECT_EQ(golden::CellsText(24, 11, 11), std::string(step.Blocks) + " \xB3");
    EXPECT_EQ(golden::CellsText(24, 13, 11), std::string(step.Blocks) + " \xB3");
    EXPECT_EQ(golden::CellsText(24, 16, static_cast<int>(speed.size()) + 2), speed + " \xB3");
    EXPECT_EQ(golden::CellsText(22, 15, 13), std::string(step.Remaining) + " \xB3");
    EXPECT_EQ(golden::CellsText(22, 41, 13), std::string(step.FreeText) + " \xB3");
  }
}

TEST(ShowProgress, PutsCursorAndColoursBack) {
  for (std::uint8_t fifty : {std::uint8_t{1}, std::uint8_t{0}}) {
    PanelState(fifty);
    // Set after PanelState, which initialises the console again.
    platform::GotoXY(70, 2);
    platform::SetTextAttr(0x4E);
    ShowProgress(64000);
    EXPECT_EQ(platform::WhereX(), 70);
    EXPECT_EQ(platform::WhereY(), 2);
    EXPECT_EQ(platform::TextAttr(), 0x4E);
  }
}

// In 25 lines the graph is not drawn, so its history does not move.
TEST(ShowProgress, NoGraphIn25LinesOrWhenSwitchedOff) {
  PanelState(0);
  ShowProgress(64000);
  EXPECT_EQ(SpeedHistory[36], 0);
  PanelState(1);
  // Has to follow PanelState, which resets the settings and also clears the history, so each of
  // the three parts starts from zeros.
  Settings.SpeedGraph = 0;
  ShowProgress(64000);
  EXPECT_EQ(SpeedHistory[36], 0);
  // This is the top left corner of the graph's window; a blank here means that not even the frame
  // was drawn.
  EXPECT_EQ(golden::CellsText(39, 36, 1), " ");
  PanelState(1);
  ShowProgress(64000);
  EXPECT_EQ(SpeedHistory[36], 7);  // 1300 × 12 div 2 div 1000
}

}  // namespace
