#include "display/screen_layout.h"

#include <gtest/gtest.h>

#include "display/file_list.h"
#include "driver/settings.h"
#include "platform/terminal/console.h"
#include "support/golden.h"

namespace {

// The screen as start-up leaves it before the frames: the mode set, the
// layout filled and the screen cleared to its background by the banner.
void Prepare(std::uint8_t fiftyLines, std::uint8_t speedGraph) {
  Settings = SettingsRecord{};
  Settings.FiftyLines = fiftyLines;
  Settings.SpeedGraph = speedGraph;
  ScreenLayout = {};
  for (auto& row : FileListRows) row = "";
  platform::ConsoleInit(50);
  platform::SetScreenMode(fiftyLines == 1 ? platform::kMode50Lines : platform::kMode25Lines);
  SetScreenLayout();
  platform::SetBackground(ScreenLayout.ScreenBackground);
  platform::ClearScreen();
  platform::GotoXY(1, 2);
}

TEST(EmptyFrames, FiftyLines) {
  Prepare(1, 1);
  DrawEmptyFrames();
  EXPECT_SCREEN("display_empty_frames_50");
}

// Without the graph its area keeps the screen background.
TEST(EmptyFrames, FiftyLinesWithoutGraph) {
  Prepare(1, 0);
  DrawEmptyFrames();
  EXPECT_SCREEN("display_empty_frames_50_no_graph");
}

// 25 lines: no Options, Destination Drive or Copy Speed window; the Total
// Files window is cut at the last row.
TEST(EmptyFrames, TwentyFiveLines) {
  Prepare(0, 1);
  DrawEmptyFrames();
  EXPECT_SCREEN("display_empty_frames_25");
}

}  // namespace
