// The windows write only what changed while the screen still holds their
// last cells: after any sequence of values, phases and writes by others, the
// screen must equal the windows drawn fresh from the final values.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "display/disk_status.h"
#include "display/file_list.h"
#include "display/progress_panels.h"
#include "display/screen_layout.h"
#include "platform/system/clock.h"
#include "platform/system/disk_space.h"
#include "platform/terminal/console.h"
#include "records/copy_stats.h"
#include "records/settings.h"
#include "records/windows.h"
#include "support/golden.h"
#include "support/program_state.h"

namespace {

constexpr std::int64_t k4TB = 4000000000000;

// One step of a run as the windows see it.
struct Step {
  std::int64_t FileSize;
  std::int64_t Remaining;
  std::int32_t Block;
  std::int64_t TotalCopied;
  std::int64_t SpeedSum;
  std::int32_t Samples;
  std::int64_t Free;
  DiskPhase Phase;
  int Seconds;               // on the clock after 10:00:00
  bool OtherWrites = false;  // something else writes over the windows first
  bool Settle = true;        // the queued drawing runs (a blocking call)
};

void Frames(std::uint8_t fiftyLines) {
  ResetProgramState();
  Settings.FiftyLines = fiftyLines;
  Settings.Verify = 1;
  Settings.SpeedGraph = 1;
  Startup.DestDriveLetter = "C";
  Startup.DestDriveNumber = 3;
  platform::ConsoleInit(50);
  platform::SetScreenMode(fiftyLines == 1 ? platform::kMode50Lines : platform::kMode25Lines);
  SetScreenLayout();
  platform::SetBackground(ScreenLayout.ScreenBackground);
  platform::ClearScreen();
  DrawEmptyFrames();
  ClearFileList();
  CopyStats.RunStart = 10 * 3600;
  CopyStats.FileCount = 3;
  CopyStats.TotalBytes = 3000000000;
  SourcePath = "C:\\DOCS\\REPORT.DOC";
  DestPath = "C:\\BACKUP\\REPORT.DOC";
  PushFileList();
  ShowInOutFiles();
}

// Something else writes to the screen: the cell at (1, 1) written again
// as it stands, so the cells stay as they were but the windows can no
// longer tell their own cells are still there.
void TouchScreen() {
  const platform::Cell cell = platform::CellAt(1, 1);
  platform::PutCells(1, 1, std::span<const platform::Cell>(&cell, 1));
}

// Garbage over every window redrawn per block, within its own cells.
void WriteOverTheWindows() {
  const ScreenLayoutRecord& s = ScreenLayout;
  const bool fifty = Settings.FiftyLines == 1;
  struct Area {
    Origin At;
    int Width, Height;
  };
  const Area areas[] = {{s.CurrentFileOrigin, 33, 10},
                        {s.TotalFilesOrigin, 33, 10},
                        {s.PercentageOrigin, fifty ? 77 : 40, 5},
                        {s.DiskStatusOrigin, 40, fifty ? 10 : 3},
                        {s.DestDriveOrigin, 33, 5},
                        {s.CopySpeedOrigin, 40, 8}};
  // The Destination Drive and the graph are shown on 50 lines only.
  for (const Area& a : std::span<const Area>(areas, fifty ? 6 : 4)) {
    for (int r = 0; r < a.Height; ++r)
      platform::PutText(a.At.Column, a.At.Row + r, 0x4E, std::string(static_cast<std::size_t>(a.Width), '#'));
  }
}

void Show(const Step& s, bool whole) {
  if (s.OtherWrites) WriteOverTheWindows();
  if (whole) TouchScreen();
  CopyStats.FileSize = s.FileSize;
  CopyStats.BytesRemaining = s.Remaining;
  CopyStats.BlockNumber = s.Block;
  CopyStats.TotalCopied = s.TotalCopied;
  CopyStats.SpeedSum = s.SpeedSum;
  CopyStats.SpeedSamples = s.Samples;
  platform::SetFakeDiskSpace(k4TB, s.Free);
  platform::SetFakeClock({10, 0, static_cast<std::uint16_t>(s.Seconds % 60), 0}, 0);
  ShowDiskStatus(s.Phase);
  ShowProgress(64000);
  if (s.Settle) platform::SettlePendingDraw();
}

// The first differing row of two dumps, for a message that shows it.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t start = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "got:      " + a.substr(start, a.find('\n', at) - start) +
         "\nexpected: " + b.substr(start, b.find('\n', at) - start);
}

// The screen after `steps` drawn as the windows draw, against the same
// steps with every window written whole at each draw; and, where no text
// ran past its window, against the windows made afresh from the last step
// alone (every kept row made again, since the panel colours changed in
// between, and every window written whole).
void ExpectSameAsWhole(const std::vector<Step>& steps, std::uint8_t fiftyLines, bool fresh, const char* what) {
  auto run = [&](bool whole) {
    Frames(fiftyLines);
    for (const Step& s : steps) Show(s, whole);
    platform::SettlePendingDraw();
    return golden::ScreenDump();
  };
  const std::string kept = run(false);
  const std::string whole = run(true);
  EXPECT_TRUE(kept == whole) << what << "\n" << FirstDifference(kept, whole);
  if (!fresh) return;

  // The speed graph shows the run's history: the fresh screen starts from
  // the history the last step found.
  Frames(fiftyLines);
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) Show(steps[i], false);
  const auto history = SpeedHistory;
  Frames(fiftyLines);
  ScreenLayout.PanelForeground = 14;
  Step other = steps.back();
  other.Phase = other.Phase == kPhaseReading ? kPhaseWriting : kPhaseReading;
  Show(other, false);
  Frames(fiftyLines);
  SpeedHistory = history;
  Show(steps.back(), false);
  const std::string made = golden::ScreenDump();
  EXPECT_TRUE(kept == made) << what << " (fresh)\n" << FirstDifference(kept, made);
}

constexpr std::int64_t kBig = 2000000000;

TEST(KeptScreen, WindowsAfterASequenceEqualTheWindowsDrawnFresh) {
  struct Case {
    const char* What;
    std::vector<Step> Steps;
    bool Fresh = true;  // no text runs past its window
  };
  const std::vector<Case> cases = {
      {"counts across the thousands marks",
       {{kBig, kBig - 999, 1, 999, 500, 1, k4TB, kPhaseReading, 1},
        {kBig, kBig - 1000, 2, 1000, 1000, 2, k4TB, kPhaseWriting, 1},
        {kBig, kBig - 999999, 3, 999999, 1500, 3, k4TB, kPhaseReading, 2},
        {kBig, kBig - 1000000, 4, 1000000, 2000, 4, k4TB, kPhaseWriting, 2}}},
      {"counts of nine digits or less falling and rising across the thousands marks",
       {{1000000, 1000000, 999, 0, 500, 1, k4TB, kPhaseReading, 1},
        {1000000, 999999, 1000, 1, 1000, 2, k4TB, kPhaseWriting, 1},
        {1000000, 1000, 999999, 999000, 1500, 3, k4TB, kPhaseReading, 2},
        {1000000, 999, 1000000, 999001, 2000, 4, k4TB, kPhaseWriting, 2},
        {1000000, 0, 0, 1000000, 2500, 5, k4TB, kPhaseReading, 3}}},
      {"a value that goes back to one it showed before",
       {{100000, 36000, 1, 64000, 600, 1, 5000000, kPhaseReading, 1},
        {100000, 3232, 2, 96768, 1300, 2, 5000000, kPhaseWriting, 2},
        {100000, 36000, 1, 64000, 600, 1, 5000000, kPhaseWriting, 1}}},
      {"the same phase twice and every phase in turn",
       {{100000, 90000, 1, 10000, 100, 1, k4TB, kPhaseWriting, 1},
        {100000, 80000, 2, 20000, 200, 2, k4TB, kPhaseWriting, 1},
        {100000, 70000, 3, 30000, 300, 3, k4TB, kPhaseVerifying, 1},
        {100000, 0, 4, 100000, 400, 4, k4TB, kPhaseDone, 3},
        {100000, 60000, 5, 100000, 500, 5, k4TB, kPhaseReading, 4}}},
      {"something else writes over the windows between two draws",
       {{100000, 36000, 1, 64000, 600, 1, k4TB, kPhaseReading, 1},
        {100000, 30000, 2, 70000, 700, 2, k4TB, kPhaseWriting, 2, true},
        {100000, 20000, 3, 80000, 800, 3, k4TB, kPhaseReading, 3}}},
      {"numbers wider than their fields, then narrow again",
       {{100000, 36000, 1234567890, 64000, 600, 1, k4TB, kPhaseReading, 1},
        {100000, 30000, 1234567891, 70000, 99999999999, 1, k4TB, kPhaseWriting, 2},
        {100000, 20000, 7, 80000, 800, 3, k4TB, kPhaseReading, 3}},
       false},
      {"the free space falls below what the run still needs and recovers",
       {{100000, 36000, 1, 64000, 600, 1, k4TB, kPhaseReading, 1},
        {100000, 30000, 2, 70000, 700, 2, 1000, kPhaseWriting, 2},
        {100000, 20000, 3, 80000, 800, 3, k4TB, kPhaseReading, 3}}},
      {"several values asked for before one draw",
       {{100000, 90000, 1, 10000, 100, 1, k4TB, kPhaseReading, 1, false, false},
        {100000, 80000, 2, 20000, 200, 2, 999, kPhaseWriting, 5, false, false},
        {100000, 70000, 3, 30000, 300, 3, k4TB, kPhaseReading, 9}}},
  };
  for (const Case& c : cases) {
    ExpectSameAsWhole(c.Steps, 1, c.Fresh, c.What);
    ExpectSameAsWhole(c.Steps, 0, c.Fresh, c.What);
  }
  platform::UseRealClock();
  platform::UseRealDiskSpace();
}

// A number wider than its field is written as a text past its window, which
// moves the cursor; the queued drawing must leave it where it was.
TEST(KeptScreen, AQueuedDrawingThatWritesPastAWindowLeavesTheCursorWhereItWas) {
  for (const std::uint8_t fiftyLines : {std::uint8_t{1}, std::uint8_t{0}}) {
    Frames(fiftyLines);
    platform::SettlePendingDraw();
    platform::GotoXY(5, 6);
    Show({100000, 36000, 1234567890, 64000, 600, 1, k4TB, kPhaseReading, 1}, false);
    EXPECT_EQ(platform::WhereX(), 5) << int{fiftyLines};
    EXPECT_EQ(platform::WhereY(), 6) << int{fiftyLines};
  }
  platform::UseRealClock();
  platform::UseRealDiskSpace();
}

// What the File List is asked to do between two looks at the screen.
enum class ListStep { kPush, kPushLong, kDraw, kMark, kClear, kOtherWrites };

TEST(KeptScreen, TheFileListAfterPushesMarksAndClearsShowsItsRows) {
  using enum ListStep;
  struct Case {
    const char* What;
    std::vector<ListStep> Steps;
  };
  const std::vector<Case> cases = {
      {"a draw after every push, past a full list", std::vector<ListStep>(40, kPush)},
      {"several pushes between two draws",
       {kPush, kPush, kPush, kDraw, kPush, kPush, kDraw, kPush, kPush, kPush, kPush, kPush, kPush,
        kPush, kPush, kPush, kPush, kPush, kPush, kPush, kPush, kPush, kPush, kDraw, kPush}},
      {"long names cut to the row, and marks",
       {kPushLong, kDraw, kPush, kMark, kPushLong, kPush, kDraw, kMark, kPush, kDraw}},
      {"a clear in the middle", {kPush, kPush, kDraw, kClear, kPush, kDraw, kPush, kPush}},
      {"something else writes over the list", {kPush, kPush, kDraw, kOtherWrites, kPush, kPush, kDraw}},
  };
  for (const std::uint8_t fiftyLines : {std::uint8_t{1}, std::uint8_t{0}}) {
    for (const std::uint8_t verify : {std::uint8_t{1}, std::uint8_t{0}}) {
      for (const Case& c : cases) {
        auto run = [&](bool whole) {
          Frames(fiftyLines);
          Settings.Verify = verify;
          int name = 0;
          for (const ListStep step : c.Steps) {
            switch (step) {
              case kPush:
              case kPushLong:
                SourcePath = std::string(step == kPushLong ? "C:\\A\\VERY\\LONG\\WAY\\DOWN\\TO\\THE\\FILE"
                                                           : "C:\\F") +
                             std::to_string(++name) + ".DAT";
                if (whole) TouchScreen();
                PushFileList();
                platform::SettlePendingDraw();
                break;
              case kDraw:
                if (whole) TouchScreen();
                platform::SettlePendingDraw();
                break;
              case kMark:
                MarkFileListMismatch();
                break;
              case kClear:
                ClearFileList();
                DrawFileListFrame();
                break;
              case kOtherWrites:
                for (int r = 0; r < 16; ++r) {
                  platform::PutText(ScreenLayout.FileListOrigin.Column, ScreenLayout.FileListOrigin.Row + r,
                                    0x4E, "########################################");
                }
                DrawFileListFrame();
                break;
            }
          }
          platform::SettlePendingDraw();
          return golden::ScreenDump();
        };
        const std::string whole = run(true);
        const std::string kept = run(false);
        EXPECT_TRUE(kept == whole) << c.What << "\n" << FirstDifference(kept, whole);
        // Every row in use shows its own text where it stands.
        const int height = ScreenLayout.FileListHeight > 14 ? 14 : ScreenLayout.FileListHeight;
        for (int i = 1; i <= height; ++i) {
          if (FileListRows[i].Empty()) continue;
          EXPECT_EQ(golden::CellsText(ScreenLayout.FileListOrigin.Column + 1,
                                      ScreenLayout.FileListOrigin.Row + i,
                                      static_cast<int>(FileListRows[i].Length())),
                    FileListRows[i].Str())
              << c.What << ", row " << i;
        }
      }
    }
  }
}

}  // namespace
