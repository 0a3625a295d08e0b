#include "display/speed_graph.h"

#include <cstring>

#include "display/window_image.h"
#include "platform/terminal/console.h"
#include "records/copy_stats.h"
#include "records/windows.h"
#include "screen/cp437.h"

namespace {

constexpr auto kTop = Cp437("╒═════════════≡Copy Speed≡═════════════╕");
constexpr auto kBottom = Cp437("╘══════════════════════════════════════╛");
constexpr char kSide = Cp437Char(U'│');
constexpr char kFull = Cp437Char(U'█');
constexpr char kLowerHalf = Cp437Char(U'▄');
constexpr int kColumns = 36;
constexpr int kTopValue = 12;
// The history, a blank and the mean column, padded to whole vector steps.
constexpr int kHeights = sizeof(SpeedGraphHeights::Heights);

// (sum * 12 div samples) div 1000, capped at 12. An average of 1000 KB/s or
// more is the cap whatever the sum, which also keeps the product in range.
std::int16_t NewValue(std::int64_t sum, std::int32_t samples) {
  if (samples <= 0) return 0;
  if (sum >= 1000 * static_cast<std::int64_t>(samples)) return kTopValue;
  const std::int64_t v = sum * kTopValue / samples / 1000;
  return static_cast<std::int16_t>(v < 0 ? 0 : v);
}

// Row r (1 to 6) of the columns of the given heights (0 to 12, as NewValue
// gives). A column of height h has (h div 2) + 1 full cells up from row +6
// and a lower half block above them for an odd h, so row r is full from
// h = 2 * (6 - r) on and a half at one less. Values 11 and 12 would reach the
// frame line; they stop at six full cells, the height of the inner rows.
// Sixteen columns a step: the compiler makes it vector compares.
void ColumnRow(char* __restrict cells, const std::uint8_t* __restrict heights, int r) {
  const auto full = static_cast<std::uint8_t>(2 * (6 - r));
  const auto half = static_cast<std::uint8_t>(full - 1);
  for (int i = 0; i < kHeights; ++i) {
    cells[i] = heights[i] >= full ? kFull : heights[i] == half ? kLowerHalf : ' ';
  }
}

}  // namespace

SpeedGraphHeights AdvanceSpeedGraph(std::int64_t sum) {
  SpeedGraphHeights graph;
  std::uint8_t* heights = graph.Heights;
  // One move of the history, then a loop over it alone, which the compiler
  // makes vector steps of.
  std::int16_t* const history = SpeedHistory.data() + 1;
  std::memmove(history, history + 1, sizeof(std::int16_t) * (kColumns - 1));
  // 32 columns in whole vector steps, the last three after them.
  constexpr int kSteps = 32;
  std::int32_t kept = 0;
  for (int i = 0; i < kSteps; ++i) {
    kept += history[i];
    heights[i] = static_cast<std::uint8_t>(history[i]);
  }
  for (int i = kSteps; i < kColumns - 1; ++i) {
    kept += history[i];
    heights[i] = static_cast<std::uint8_t>(history[i]);
  }
  const std::int16_t v = NewValue(sum, CopyStats.SpeedSamples);
  SpeedHistory[kColumns] = v;
  const int mean = (kept + v) / kColumns;
  heights[kColumns - 1] = static_cast<std::uint8_t>(v);
  heights[kColumns + 1] = static_cast<std::uint8_t>(mean);
  return graph;
}

void DrawSpeedGraph(const ScreenLayoutRecord& s, const SpeedGraphHeights& graph) {
  // The rows are made again only when a column's height changed.
  static WindowImage<40, 8> image;
  static SpeedGraphHeights shown;
  // Inner rows +1 to +6, 40 characters each with the side lines, and room
  // for the whole vector steps of the columns.
  static char rows[7][1 + kHeights];
  static std::uint64_t changes = 0;
  static std::uint8_t shownAttr = 0;
  const std::uint8_t attr = platform::ColourAttr(s.PanelForeground, s.PanelBackground);
  const bool same = changes != 0 && std::memcmp(shown.Heights, graph.Heights, sizeof shown.Heights) == 0;
  // The same heights in the same colours on a screen that still holds the
  // graph: nothing to write.
  if (same && attr == shownAttr && image.Current(s.CopySpeedOrigin.Column, s.CopySpeedOrigin.Row)) return;
  shownAttr = attr;
  if (!same) {
    shown = graph;
    ++changes;
    for (int r = 1; r <= 6; ++r) {
      char* row = rows[r];
      ColumnRow(row + 1, shown.Heights, r);
      row[0] = kSide;
      row[kColumns + 1] = ' ';  // between the history and the mean
      row[39] = kSide;
    }
  }
  image.Row(0, kTop, attr);
  for (int r = 1; r <= 6; ++r) image.Row(r, std::string_view(rows[r], 40), attr, &shown, changes);
  image.Row(7, kBottom, attr);
  image.Draw(s.CopySpeedOrigin.Column, s.CopySpeedOrigin.Row);
}
