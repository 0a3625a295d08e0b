#include "display/disk_status.h"

#include "display/deferred_draw.h"
#include "display/window_image.h"
#include "platform/system/break.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "records/settings.h"
#include "records/windows.h"
#include "screen/cp437.h"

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
constexpr int kNoPhase = 4;  // the empty frame of a phase value past 3

// Both forms of the window for every phase, as cells in the colours they
// show, so that a redraw (twice per copied block) is one write of the whole
// window. Made for the panel colours in force, and again when they change.
struct PhaseCells {
  bool Made = false;
  std::uint8_t Foreground = 0, Background = 0;
  CellRow Large[kNoPhase + 1][10];
  CellRow Compact[kNoPhase + 1][3];
};

void Fill(platform::Cell* cells, std::string_view text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells[i] = platform::Cell{static_cast<std::uint8_t>(text[i]), attr};
  }
}

// The large form's rows +1 to +7: the phase's box over the 38 inner columns.
void FillBox(CellRow* rows, const PhaseLook& look, std::uint8_t fg, std::uint8_t bg) {
  const std::uint8_t panel = platform::ColourAttr(fg, bg);
  for (int r = 1; r <= 7; ++r) {
    platform::Cell* row = rows[r];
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
}

const PhaseCells& CellsFor(std::uint8_t fg, std::uint8_t bg) {
  static PhaseCells made;
  if (made.Made && made.Foreground == fg && made.Background == bg) return made;
  const std::uint8_t panel = platform::ColourAttr(fg, bg);
  for (int phase = 0; phase <= kNoPhase; ++phase) {
    CellRow* large = made.Large[phase];
    CellRow* compact = made.Compact[phase];
    Fill(large[0], kTop, panel);
    Fill(large[9], kBottom, panel);
    Fill(compact[0], kTop, panel);
    Fill(compact[2], kBottom, panel);
    Fill(large[8], kLabels, panel);
    Fill(compact[1], kLabels, panel);
    if (phase == kNoPhase) {
      for (int r = 1; r <= 7; ++r) Fill(large[r], kEmpty, panel);
      continue;
    }
    const PhaseLook& look = kLooks[phase];
    FillBox(large, look, fg, bg);
    const std::uint8_t label = platform::ColourAttr(look.Letters, look.Box);
    Fill(large[8] + look.LabelColumn, look.Label, label);
    Fill(compact[1] + look.LabelColumn, look.Label, label);
  }
  made.Foreground = fg;
  made.Background = bg;
  made.Made = true;
  return made;
}

// What the window last wrote: its form, its phase and the panel colours it
// was made in. A new phase on the screen that still holds the window changes
// only the rows between the frame lines (the box and the labels); the same
// phase again changes nothing.
struct DrawnStatus {
  kept_screen::Place Place;
  bool Large = false;
  int Phase = -1;
  std::uint8_t Foreground = 0, Background = 0;
};

DrawnStatus Drawn;

template <int Rows>
void DrawForm(const ScreenLayoutRecord& s, bool large, const CellRow (&rows)[Rows], int phase) {
  const int column = s.DiskStatusOrigin.Column, row = s.DiskStatusOrigin.Row;
  const bool same = Drawn.Place.StillShown(column, row) && Drawn.Large == large &&
                    Drawn.Foreground == s.PanelForeground && Drawn.Background == s.PanelBackground;
  const bool writes = !same || Drawn.Phase != phase;
  if (!same) {
    platform::PutCellRect<40, Rows>(kept_screen::Target, column, row, rows[0]);
  } else if (Drawn.Phase != phase) {
    platform::PutCellRect<40, Rows - 2>(kept_screen::Target, column, row + 1, rows[1]);
  }
  Drawn.Large = large;
  Drawn.Phase = phase;
  Drawn.Foreground = s.PanelForeground;
  Drawn.Background = s.PanelBackground;
  Drawn.Place.Drawn(writes, false);
}

void LargeForm(const ScreenLayoutRecord& s, std::uint8_t phase) {
  const PhaseCells& cells = CellsFor(s.PanelForeground, s.PanelBackground);
  const int shown = phase > 3 ? kNoPhase : phase;
  DrawForm(s, true, cells.Large[shown], shown);
}

void CompactForm(const ScreenLayoutRecord& s, std::uint8_t phase) {
  const PhaseCells& cells = CellsFor(s.PanelForeground, s.PanelBackground);
  const int shown = phase > 3 ? kNoPhase : phase;
  DrawForm(s, false, cells.Compact[shown], shown);
}

// The phase last asked for, drawn when the screen is next looked at.
struct DiskStatusView {
  DrawContext Context;
  std::uint8_t Phase = 0;
};

DiskStatusView DiskStatusToShow;

// A rectangle of cells leaves the cursor where it is.
void DrawDiskStatusNow() {
  const DrawContext& context = DiskStatusToShow.Context;
  if (context.FiftyLines == 1) {
    LargeForm(context.Layout, DiskStatusToShow.Phase);
  } else {
    CompactForm(context.Layout, DiskStatusToShow.Phase);
  }
}

}  // namespace

void ShowDiskStatus(DiskPhase phase) {
  // Ctrl-C is noticed here as it was when the window was written at once.
  platform::CheckBreak();
  DiskStatusToShow.Context = DrawContext::Now();
  DiskStatusToShow.Phase = phase;
  DeferDraw(DrawDiskStatusNow);
  // A frame that is due may go out; it draws the window first.
  platform::TerminalTick();
}
