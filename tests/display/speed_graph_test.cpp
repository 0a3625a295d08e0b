#include "display/speed_graph.h"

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

constexpr int kX = 39, kY = 36;  // the Copy Speed origin

void Fresh() {
  Settings = SettingsRecord{};
  CopyStats = {};
  ScreenLayout = {};
  for (auto& value : SpeedHistory) value = 0;
  platform::ConsoleInit(50);
  platform::SetScreenMode(platform::kMode50Lines);
  SetScreenLayout();
}

// Column +c of the graph from row +1 down to row +6: 'F' a full block, 'h' a
// lower half block, ' ' a blank, '?' anything else.
std::string Column(int c) {
  std::string cells;
  for (int r = 1; r <= 6; ++r) {
    const platform::Cell& cell = platform::CellAt(kX + c, kY + r);
    cells += cell.Char == 0xDB ? 'F' : cell.Char == 0xDC ? 'h' : cell.Char == ' ' ? ' ' : '?';
  }
  return cells;
}

// Column pictures by value: each unit adds half a cell; 11 and 12 fill the six
// inner rows and leave the frame line alone.
const char* const kPictures[13] = {"     F", "    hF", "    FF", "   hFF", "   FFF", "  hFFF", "  FFFF",
                                   " hFFFF", " FFFFF", "hFFFFF", "FFFFFF", "FFFFFF", "FFFFFF"};

// The value the graph takes from a run with this sum and sample count.
std::int16_t ValueFor(std::int64_t sum, std::int32_t samples) {
  Fresh();
  CopyStats.SpeedSamples = samples;
  DrawSpeedGraph(sum);
  return SpeedHistory[36];
}

TEST(SpeedGraph, FirstCallAt500KbPerSecond) {
  Fresh();
  CopyStats.SpeedSamples = 1;
  DrawSpeedGraph(500);
  EXPECT_EQ(SpeedHistory[36], 6);
  for (int i = 1; i <= 35; ++i) {
    EXPECT_EQ(SpeedHistory[i], 0) << i;
    EXPECT_EQ(Column(i), "     F") << i;
  }
  EXPECT_EQ(Column(36), "  FFFF");
  EXPECT_EQ(Column(37), "      ");
  EXPECT_EQ(Column(38), "     F");  // the mean, 6 div 36 = 0
  EXPECT_EQ(golden::CellsText(kX, kY, 40), Cp437("╒═════════════≡Copy Speed≡═════════════╕").View());
  EXPECT_EQ(golden::CellsText(kX, kY + 7, 40), Cp437("╘══════════════════════════════════════╛").View());
  for (int r = 0; r <= 7; ++r) {
    for (int c = 0; c < 40; ++c) ASSERT_EQ(platform::CellAt(kX + c, kY + r).Attr, 0x1B) << c << "," << r;
  }
}

TEST(SpeedGraph, ValueIsTheAverageScaledToTwelve) {
  struct Case {
    std::int64_t Sum;
    std::int32_t Samples;
    std::int16_t Value;
  };
  const std::vector<Case> cases = {
      {83, 1, 0},  {84, 1, 1},   {249, 3, 0},  {252, 3, 1},  // 83 and 84 KB/s
      {500, 1, 6}, {917, 1, 11}, {999, 1, 11}, {1000, 1, 12}, {1000000000000000, 1, 12},
      {0, 0, 0},   {500, 0, 0},  // no samples: no division
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueFor(c.Sum, c.Samples), c.Value) << c.Sum << " / " << c.Samples;
  }
}

TEST(SpeedGraph, ColumnRule) {
  for (int h = 0; h <= 12; ++h) {
    Fresh();
    CopyStats.SpeedSamples = 12;
    DrawSpeedGraph(h * 1000);  // an average of h × 1000 / 12 KB/s
    ASSERT_EQ(SpeedHistory[36], h);
    EXPECT_EQ(Column(36), kPictures[h]) << h;
    EXPECT_EQ(golden::CellsText(kX, kY, 40), Cp437("╒═════════════≡Copy Speed≡═════════════╕").View()) << h;
  }
}

TEST(SpeedGraph, HistoryScrollsOneColumnPerCall) {
  Fresh();
  CopyStats.SpeedSamples = 12;
  std::vector<int> added;
  for (int call = 0; call < 40; ++call) {
    const int value = (call * 5) % 13;
    DrawSpeedGraph(value * 1000);
    added.push_back(value);
    // Entry 36 is this call's value, entry 1 the one added 35 calls earlier.
    for (int i = 1; i <= 36; ++i) {
      const int from = call - (36 - i);
      ASSERT_EQ(SpeedHistory[i], from >= 0 ? added[from] : 0) << "call " << call << ", entry " << i;
    }
  }
  for (int i = 1; i <= 36; ++i) EXPECT_EQ(Column(i), kPictures[SpeedHistory[i]]) << i;
}

// The mean column is (entries 1 to 35 after the scroll + the new value) div 36.
TEST(SpeedGraph, MeanColumn) {
  Fresh();
  for (int i = 2; i <= 36; ++i) SpeedHistory[i] = 6;  // 35 × 6 = 210 after the scroll
  CopyStats.SpeedSamples = 0;
  DrawSpeedGraph(0);
  EXPECT_EQ(Column(38), "  hFFF");  // 210 div 36 = 5
  EXPECT_EQ(Column(37), "      ");

  Fresh();
  for (int i = 2; i <= 36; ++i) SpeedHistory[i] = 6;
  CopyStats.SpeedSamples = 1;
  DrawSpeedGraph(500);  // + 6 = 216, 216 div 36 = 6
  EXPECT_EQ(Column(38), "  FFFF");
}

TEST(SpeedGraph, PutsTheCursorBack) {
  Fresh();
  platform::GotoXY(12, 3);
  CopyStats.SpeedSamples = 1;
  DrawSpeedGraph(700);
  EXPECT_EQ(platform::WhereX(), 12);
  EXPECT_EQ(platform::WhereY(), 3);
  EXPECT_EQ(platform::TextAttr(), 7);
}

}  // namespace
