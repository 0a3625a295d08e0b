#include "display/disk_status.h"

#include "display/screen_layout.h"
#include "driver/settings.h"
#include "platform/console.h"
#include "screen/text_window.h"

namespace {

constexpr auto kTop = Cp437("╒════════════≡Disk Status≡═════════════╕");
constexpr auto kEmpty = Cp437("│                                      │");
constexpr auto kLabels = Cp437("│ READING   WRITING   VERIFYING   DONE │");
constexpr auto kBottom = Cp437("╘══════════════════════════════════════╛");
constexpr auto kSide = Cp437("│");
constexpr auto kLowerEdge = Cp437("▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄");
constexpr auto kUpperEdge = Cp437("▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀");

// Five rows of 38 characters per phase, one after the other.
constexpr auto kReadingGlyphs = Cp437(
    "  ████ ████ ████ ███▌ ███ █▌  █ ████  "
    "  █  █ █    █  █ █ ▐█  █  ██▌ █ █     "
    "  ████ ███  ████ █  █  █  █████ █ ██  "
    "  █ █▌ █    █  █ █ ▐█  █  █ ▐██ █  █  "
    "  █ ▐█ ████ █  █ ███▌ ███ █  ▐█ ███▌  ");
constexpr auto kWritingGlyphs = Cp437(
    " █   █ ████ ███ █████ ███ █▌  █ ████  "
    " █   █ █  █  █    █    █  ██▌ █ █     "
    " █ █ █ ████  █    █    █  █████ █ ██  "
    " █▐█▌█ █ █▌  █    █    █  █ ▐██ █  █  "
    " ██ ██ █ ▐█ ███  ▐█▌  ███ █  ▐█ ███▌  ");
constexpr auto kVerifyingGlyphs = Cp437(
    " █ █ ███ ████ █ ███ █ █ █ █▌  █ ████  "
    " █ █ █   █  █ █ █   █ █ █ ██▌ █ █     "
    " █ █ ██  ████ █ ██  ▐█▌ █ █████ █ ██  "
    " ▐█▌ █   █ █▌ █ █    █  █ █ ▐██ █  █  "
    "  █  ███ █ ▐█ █ █    █  █ █  ▐█ ███▌  ");
constexpr auto kDoneGlyphs = Cp437(
    "         ███▌ ████ █▌  █ ████         "
    "         █ ▐█ █  █ ██▌ █ █            "
    "         █  █ █  █ █████ ████         "
    "         █ ▐█ █  █ █ ▐██ █            "
    "         ███▌ ████ █  ▐█ ████         ");
constexpr std::size_t kGlyphWidth = 38;

struct PhaseLook {
  std::string_view Glyphs;
  std::uint8_t Letters;  // colour of the block letters
  std::uint8_t Box;      // colour of the box behind them
  // Reading and writing: the box's edges are half blocks in the box colour on
  // the panel. Verifying and done: panel-coloured halves on the cyan box.
  bool CyanBox;
  std::string_view Label;
  std::uint8_t LabelColumn;
};

constexpr PhaseLook kLooks[4] = {
    {kReadingGlyphs.View(), 10, 2, false, " READING ", 1},
    {kWritingGlyphs.View(), 12, 4, false, " WRITING ", 11},
    {kDoneGlyphs.View(), 1, 11, true, " DONE ", 33},
    {kVerifyingGlyphs.View(), 1, 11, true, " VERIFYING ", 21},
};

void LargeForm(std::uint8_t phase) {
  const ScreenLayoutRecord& s = ScreenLayout;
  const std::uint8_t x = s.DiskStatusOrigin.Column, y = s.DiskStatusOrigin.Row;
  const std::uint8_t fg = s.PanelForeground, bg = s.PanelBackground;
  auto row = [y](int r) { return static_cast<std::uint8_t>(y + r); };

  WriteAt(x, y, fg, bg, kTop);
  WriteAt(x, row(8), fg, bg, kLabels);
  WriteAt(x, row(9), fg, bg, kBottom);
  if (phase > 3) {
    for (int r = 1; r <= 7; ++r) WriteAt(x, row(r), fg, bg, kEmpty);
    return;
  }

  // Rows +1 to +7 get their side lines and the phase's box, which covers the
  // 38 inner columns; writing them blank first would only cost time.
  const PhaseLook& look = kLooks[phase];
  const std::uint8_t inner = static_cast<std::uint8_t>(x + 1);
  const std::uint8_t right = static_cast<std::uint8_t>(x + 39);
  for (int r = 1; r <= 7; ++r) {
    WriteAt(x, row(r), fg, bg, kSide);
    if (r == 1 || r == 7) {
      const bool lower = (r == 1) != look.CyanBox;
      const std::uint8_t edgeFg = look.CyanBox ? bg : look.Box;
      const std::uint8_t edgeBg = look.CyanBox ? look.Box : bg;
      WriteAt(inner, row(r), edgeFg, edgeBg, lower ? kLowerEdge.View() : kUpperEdge.View());
    } else {
      WriteAt(inner, row(r), look.Letters, look.Box,
              look.Glyphs.substr(static_cast<std::size_t>(r - 2) * kGlyphWidth, kGlyphWidth));
    }
    WriteAt(right, row(r), fg, bg, kSide);
  }
  WriteAt(static_cast<std::uint8_t>(x + look.LabelColumn), row(8), look.Letters, look.Box,
          look.Label);
}

void CompactForm(std::uint8_t phase) {
  const ScreenLayoutRecord& s = ScreenLayout;
  const std::uint8_t x = s.DiskStatusOrigin.Column, y = s.DiskStatusOrigin.Row;
  const std::uint8_t fg = s.PanelForeground, bg = s.PanelBackground;

  WriteAt(x, y, fg, bg, kTop);
  WriteAt(x, static_cast<std::uint8_t>(y + 1), fg, bg, kLabels);
  WriteAt(x, static_cast<std::uint8_t>(y + 2), fg, bg, kBottom);
  if (phase > 3) return;

  const PhaseLook& look = kLooks[phase];
  WriteAt(static_cast<std::uint8_t>(x + look.LabelColumn), static_cast<std::uint8_t>(y + 1),
          look.Letters, look.Box, look.Label);
}

}  // namespace

void ShowDiskStatus(std::uint8_t phase) {
  const int column = platform::WhereX(), row = platform::WhereY();
  if (Settings.FiftyLines == 1) {
    LargeForm(phase);
  } else {
    CompactForm(phase);
  }
  platform::GotoXY(column, row);
}
