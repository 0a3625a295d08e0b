#include "display/speed_graph.h"

#include <cstring>

#include "display/screen_layout.h"
#include "driver/copy_stats.h"
#include "platform/console.h"
#include "screen/text_window.h"

namespace {

constexpr auto kTop = Cp437("╒═════════════≡Copy Speed≡═════════════╕");
constexpr auto kBottom = Cp437("╘══════════════════════════════════════╛");
constexpr char kSide = '\xB3';
constexpr char kFull = '\xDB';
constexpr char kLowerHalf = '\xDC';
constexpr int kColumns = 36;
constexpr int kTopValue = 12;

// (sum * 12 div samples) div 1000, capped at 12. An average of 1000 KB/s or
// more is the cap whatever the sum, which also keeps the product in range.
std::int16_t NewValue(std::int64_t sum, std::int32_t samples) {
  if (samples <= 0) return 0;
  if (sum >= 1000 * static_cast<std::int64_t>(samples)) return kTopValue;
  const std::int64_t v = sum * kTopValue / samples / 1000;
  return static_cast<std::int16_t>(v < 0 ? 0 : v);
}

// Inner rows +1 to +6 of the window, 40 characters each with the side lines.
using GraphRows = char[7][40];

// A column of value h: (h div 2) + 1 full cells up from row +6 and a lower
// half block above them for an odd h. Values 11 and 12 would reach the frame
// line; they stop at six full cells, the height of the inner rows.
void DrawColumn(GraphRows& rows, int column, int h) {
  if (h >= 11) {
    for (int r = 1; r <= 6; ++r) rows[r][column] = kFull;
    return;
  }
  const int top = 6 - h / 2;
  for (int r = 6; r >= top; --r) rows[r][column] = kFull;
  if (h % 2 == 1) rows[top - 1][column] = kLowerHalf;
}

}  // namespace

void DrawSpeedGraph(std::int64_t sum) {
  const int cursorX = platform::WhereX(), cursorY = platform::WhereY();
  const ScreenLayoutRecord& s = ScreenLayout;

  std::int32_t kept = 0;
  for (int i = 1; i < kColumns; ++i) {
    SpeedHistory[i] = SpeedHistory[i + 1];
    kept += SpeedHistory[i];
  }
  const std::int16_t v = NewValue(sum, CopyStats.SpeedSamples);
  SpeedHistory[kColumns] = v;
  const int mean = (kept + v) / kColumns;

  GraphRows rows;
  for (int r = 1; r <= 6; ++r) {
    std::memset(rows[r], ' ', sizeof rows[r]);
    rows[r][0] = kSide;
    rows[r][39] = kSide;
  }
  for (int i = 1; i <= kColumns; ++i) DrawColumn(rows, i, SpeedHistory[i]);
  DrawColumn(rows, kColumns + 2, mean);

  const std::uint8_t x = s.CopySpeedOrigin.Column, y = s.CopySpeedOrigin.Row;
  const std::uint8_t fg = s.PanelForeground, bg = s.PanelBackground;
  WriteAt(x, y, fg, bg, kTop);
  for (int r = 1; r <= 6; ++r) {
    WriteAt(x, static_cast<std::uint8_t>(y + r), fg, bg, std::string_view(rows[r], 40));
  }
  WriteAt(x, static_cast<std::uint8_t>(y + 7), fg, bg, kBottom);
  platform::GotoXY(cursorX, cursorY);
}
