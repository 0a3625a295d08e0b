#include "display/disk_status.h"

#include "display/deferred_draw.h"
#include "display/screen_layout.h"
#include "driver/settings.h"
#include "platform/break.h"
#include "platform/console.h"
#include "platform/terminal.h"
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
  bool CyanBox;          // edges in the panel colour on the box
  std::string_view Label;
  std::uint8_t LabelColumn;
};

constexpr PhaseLook kLooks[4] = {
    {kReadingGlyphs.View(), 10, 2, false, " READING ", 1},
    {kWritingGlyphs.View(), 12, 4, false, " WRITING ", 11},
    {kDoneGlyphs.View(), 1, 11, true, " DONE ", 33},
    {kVerifyingGlyphs.View(), 1, 11, true, " VERIFYING ", 21},
};

using CellRow = platform::Cell[40];

// Rows +1 to +7 of the large form and the label row of each phase, as cells
// in the colours they show, so that a redraw (twice per copied block) writes
// each row with one call. Made for the panel colours in force, and again
// when they change.
struct PhaseCells {
  bool Made = false;
  std::uint8_t Foreground = 0, Background = 0;
  CellRow Box[4][7];
  CellRow Labels[4];
};

void Fill(platform::Cell* cells, std::string_view text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells[i] = platform::Cell{static_cast<std::uint8_t>(text[i]), attr};
  }
}

const PhaseCells& CellsFor(std::uint8_t fg, std::uint8_t bg) {
  static PhaseCells made;
  if (made.Made && made.Foreground == fg && made.Background == bg) return made;
  const std::uint8_t panel = platform::ColourAttr(fg, bg);
  for (int phase = 0; phase < 4; ++phase) {
    const PhaseLook& look = kLooks[phase];
    for (int r = 1; r <= 7; ++r) {
      platform::Cell* row = made.Box[phase][r - 1];
      Fill(row, kSide, panel);
      Fill(row + 39, kSide, panel);
      if (r == 1 || r == 7) {
        // Reading and writing: the box's edges are half blocks in the box
        // colour on the panel. Verifying and done: panel-coloured halves on
        // the cyan box.
        const bool lower = (r == 1) != look.CyanBox;
        const std::uint8_t edge = look.CyanBox ? platform::ColourAttr(bg, look.Box)
                                               : platform::ColourAttr(look.Box, bg);
        Fill(row + 1, lower ? kLowerEdge.View() : kUpperEdge.View(), edge);
      } else {
        Fill(row + 1, look.Glyphs.substr(static_cast<std::size_t>(r - 2) * kGlyphWidth, kGlyphWidth),
             platform::ColourAttr(look.Letters, look.Box));
      }
    }
    platform::Cell* labels = made.Labels[phase];
    Fill(labels, kLabels, panel);
    Fill(labels + look.LabelColumn, look.Label, platform::ColourAttr(look.Letters, look.Box));
  }
  made.Foreground = fg;
  made.Background = bg;
  made.Made = true;
  return made;
}

void LargeForm(const ScreenLayoutRecord& s, std::uint8_t phase) {
  const std::uint8_t x = s.DiskStatusOrigin.Column, y = s.DiskStatusOrigin.Row;
  const std::uint8_t fg = s.PanelForeground, bg = s.PanelBackground;
  auto row = [y](int r) { return static_cast<std::uint8_t>(y + r); };

  WriteAt(x, y, fg, bg, kTop);
  if (phase > 3) {
    for (int r = 1; r <= 7; ++r) WriteAt(x, row(r), fg, bg, kEmpty);
    WriteAt(x, row(8), fg, bg, kLabels);
  } else {
    // The phase's box covers the 38 inner columns of rows +1 to +7, so they
    // are not written blank first.
    const PhaseCells& cells = CellsFor(fg, bg);
    for (int r = 1; r <= 7; ++r) WriteCellsAt(x, row(r), cells.Box[phase][r - 1]);
    WriteCellsAt(x, row(8), cells.Labels[phase]);
  }
  WriteAt(x, row(9), fg, bg, kBottom);
}

void CompactForm(const ScreenLayoutRecord& s, std::uint8_t phase) {
  const std::uint8_t x = s.DiskStatusOrigin.Column, y = s.DiskStatusOrigin.Row;
  const std::uint8_t fg = s.PanelForeground, bg = s.PanelBackground;

  WriteAt(x, y, fg, bg, kTop);
  if (phase > 3) {
    WriteAt(x, static_cast<std::uint8_t>(y + 1), fg, bg, kLabels);
  } else {
    WriteCellsAt(x, static_cast<std::uint8_t>(y + 1), CellsFor(fg, bg).Labels[phase]);
  }
  WriteAt(x, static_cast<std::uint8_t>(y + 2), fg, bg, kBottom);
}

// The phase last asked for, drawn when the screen is next looked at.
struct DiskStatusView {
  DrawContext Context;
  std::uint8_t Phase = 0;
};

DiskStatusView g_DiskStatus;

void DrawDiskStatusNow() {
  const DrawContext& context = g_DiskStatus.Context;
  const int column = platform::WhereX(), row = platform::WhereY();
  if (context.FiftyLines == 1) {
    LargeForm(context.Layout, g_DiskStatus.Phase);
  } else {
    CompactForm(context.Layout, g_DiskStatus.Phase);
  }
  platform::GotoXY(column, row);
}

}  // namespace

void ShowDiskStatus(std::uint8_t phase) {
  // Ctrl-C is noticed here as it was when the window was written at once.
  platform::CheckBreak();
  g_DiskStatus.Context = DrawContext::Now();
  g_DiskStatus.Phase = phase;
  DeferDraw(DrawDiskStatusNow);
  // A frame that is due may go out; it draws the window first.
  platform::TerminalTick();
}
