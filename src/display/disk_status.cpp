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

  WriteAt(x, y, fg, bg, kTop);
  for (int r = 1; r <= 7; ++r) WriteAt(x, static_cast<std::uint8_t>(y + r), fg, bg, kEmpty);
  WriteAt(x, static_cast<std::uint8_t>(y + 8), fg, bg, kLabels);
  WriteAt(x, static_cast<std::uint8_t>(y + 9), fg, bg, kBottom);
  if (phase > 3) return;

  const PhaseLook& look = kLooks[phase];
  const std::uint8_t inner = static_cast<std::uint8_t>(x + 1);
  if (look.CyanBox) {
    WriteAt(inner, static_cast<std::uint8_t>(y + 1), bg, look.Box, kUpperEdge);
  } else {
    WriteAt(inner, static_cast<std::uint8_t>(y + 1), look.Box, bg, kLowerEdge);
  }
  for (std::size_t r = 0; r < 5; ++r) {
    WriteAt(inner, static_cast<std::uint8_t>(y + 2 + r), look.Letters, look.Box,
            look.Glyphs.substr(r * kGlyphWidth, kGlyphWidth));
  }
  if (look.CyanBox) {
    WriteAt(inner, static_cast<std::uint8_t>(y + 7), bg, look.Box, kLowerEdge);
  } else {
    WriteAt(inner, static_cast<std::uint8_t>(y + 7), look.Box, bg, kUpperEdge);
  }
  WriteAt(static_cast<std::uint8_t>(x + look.LabelColumn), static_cast<std::uint8_t>(y + 8),
          look.Letters, look.Box, look.Label);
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
