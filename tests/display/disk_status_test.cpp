/*
 * Draws the Disk Status window on the console and checks it by reading the cells back, both
 * characters and colour attributes. Fresh puts the settings, the layout and the screen in a known
 * state, ShowDiskStatus draws one phase, and the result is compared with fixed text and colours or
 * with a snapshot of the whole screen. The table in Phases() serves both the large form of 50-line
 * mode and the compact form of 25-line mode. Settings, ScreenLayout and the console are global, so
 * a case that skips Fresh inherits what the one before it left.
 */
#include "display/disk_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/screen_layout.h"
#include "driver/settings.h"
#include "platform/terminal/console.h"
#include "screen/text_window.h"
#include "support/golden.h"

namespace {

constexpr int kX = 39, kY = 8;         // the Disk Status origin in both modes
constexpr std::uint8_t kPanel = 0x1B;  // 11 on 1

// SetScreenLayout comes last because ScreenLayout is emptied first; emptying it afterwards would
// lose the origins and colours. The reset also drops panel colours that a test changed by hand.
void Fresh(std::uint8_t fiftyLines) {
  Settings = SettingsRecord{};
  Settings.FiftyLines = fiftyLines;
  ScreenLayout = {};
  platform::ConsoleInit(50);
  platform::SetScreenMode(fiftyLines == 1 ? platform::kMode50Lines : platform::kMode25Lines);
  SetScreenLayout();
}

// Copies the cells, so the snapshot stays as it was when later calls draw over the screen.
std::vector<platform::Cell> Screen() {
  return {platform::ScreenCells().begin(), platform::ScreenCells().end()};
}

// The attributes of `count` cells, as a string of bytes.
std::string Attrs(int column, int row, int count) {
  std::string attrs;
  for (int i = 0; i < count; ++i) attrs += static_cast<char>(platform::CellAt(column + i, row).Attr);
  return attrs;
}

std::string Same(std::uint8_t attr, int count) { return std::string(count, static_cast<char>(attr)); }

// Cp437 turns each character into one byte, so this string is 40 bytes for 40 columns and can be
// compared with cells directly.
const std::string kLabelRow(Cp437("│ READING   WRITING   VERIFYING   DONE │").View());

// LabelColumn counts from 0 at the left frame line, and Label includes the blank on either side of
// the word: " WRITING " covers columns 11 to 19. GlyphAttr colours both the block letters and the
// highlighted label.
struct PhaseCase {
  std::uint8_t Phase;
  std::string TopEdge;
  std::uint8_t EdgeAttr;
  std::string FirstGlyphRow, LastGlyphRow;
  std::uint8_t GlyphAttr;
  std::string BottomEdge;
  int LabelColumn;
  std::string Label;
};

// The edges are half blocks, which put two colours in one row. With 0xDC (lower half) in 0x12, the
// lower half has colour 2, the background of the 0x2A letters, and the upper half has the panel's
// 1. With 0xDF in 0x31 the roles of foreground and background are swapped.
std::string Edge(char glyph) { return std::string(38, glyph); }

const std::vector<PhaseCase>& Phases() {
  static const std::vector<PhaseCase> cases = {
      {kPhaseReading, Edge('\xDC'), 0x12, std::string(Cp437("  ████ ████ ████ ███▌ ███ █▌  █ ████  ").View()),
       std::string(Cp437("  █ ▐█ ████ █  █ ███▌ ███ █  ▐█ ███▌  ").View()), 0x2A, Edge('\xDF'), 1,
       " READING "},
      {kPhaseWriting, Edge('\xDC'), 0x14, std::string(Cp437(" █   █ ████ ███ █████ ███ █▌  █ ████  ").View()),
       std::string(Cp437(" ██ ██ █ ▐█ ███  ▐█▌  ███ █  ▐█ ███▌  ").View()), 0x4C, Edge('\xDF'), 11,
       " WRITING "},
      // Blue halves on the cyan box (a background of 11 shows as 3).
      {kPhaseVerifying, Edge('\xDF'), 0x31,
       std::string(Cp437(" █ █ ███ ████ █ ███ █ █ █ █▌  █ ████  ").View()),
       std::string(Cp437("  █  ███ █ ▐█ █ █    █  █ █  ▐█ ███▌  ").View()), 0x31, Edge('\xDC'), 21,
       " VERIFYING "},
      {kPhaseDone, Edge('\xDF'), 0x31, std::string(Cp437("         ███▌ ████ █▌  █ ████         ").View()),
       std::string(Cp437("         ███▌ ████ █  ▐█ ████         ").View()), 0x31, Edge('\xDC'), 33, " DONE "},
  };
  return cases;
}

TEST(DiskStatus, LargeFormShowsThePhaseInBlockLetters) {
  for (const PhaseCase& c : Phases()) {
    // The int{} matters: a std::uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(testing::Message() << "phase " << int{c.Phase});
    Fresh(1);
    ShowDiskStatus(c.Phase);
    EXPECT_EQ(golden::CellsText(kX, kY, 40), Cp437("╒════════════≡Disk Status≡═════════════╕").View());
    EXPECT_EQ(golden::CellsText(kX + 1, kY + 1, 38), c.TopEdge);
    EXPECT_EQ(Attrs(kX + 1, kY + 1, 38), Same(c.EdgeAttr, 38));
    EXPECT_EQ(golden::CellsText(kX + 1, kY + 2, 38), c.FirstGlyphRow);
    EXPECT_EQ(golden::CellsText(kX + 1, kY + 6, 38), c.LastGlyphRow);
    // Rows 2 to 6 hold the letters, between the edge rows 1 and 7; the colour must fill the full
    // inner width, blanks included.
    for (int r = 2; r <= 6; ++r) EXPECT_EQ(Attrs(kX + 1, kY + r, 38), Same(c.GlyphAttr, 38)) << r;
    EXPECT_EQ(golden::CellsText(kX + 1, kY + 7, 38), c.BottomEdge);
    EXPECT_EQ(Attrs(kX + 1, kY + 7, 38), Same(c.EdgeAttr, 38));
    for (int r = 1; r <= 8; ++r) {
      EXPECT_EQ(golden::CellsText(kX, kY + r, 1), "\xB3");
      EXPECT_EQ(golden::CellsText(kX + 39, kY + r, 1), "\xB3");
    }
    // Only the phase's own word is highlighted in the label row.
    EXPECT_EQ(golden::CellsText(kX, kY + 8, 40), kLabelRow);
    // Starts with 40 panel attributes and overwrites the label's stretch with the same number of
    // bytes, so the length stays 40 and the frame columns keep the panel colour.
    std::string labelAttrs = Same(kPanel, 40);
    labelAttrs.replace(c.LabelColumn, c.Label.size(), Same(c.GlyphAttr, c.Label.size()));
    EXPECT_EQ(Attrs(kX, kY + 8, 40), labelAttrs);
    EXPECT_EQ(golden::CellsText(kX, kY + 9, 40), Cp437("╘══════════════════════════════════════╛").View());
  }
}

// Without the block letters the window is three rows high: title, labels and bottom line. The
// label has the same position and colours as in the large form.
TEST(DiskStatus, CompactFormOnlyHighlightsTheLabel) {
  for (const PhaseCase& c : Phases()) {
    SCOPED_TRACE(testing::Message() << "phase " << int{c.Phase});
    Fresh(0);
    ShowDiskStatus(c.Phase);
    EXPECT_EQ(golden::CellsText(kX, kY, 40), Cp437("╒════════════≡Disk Status≡═════════════╕").View());
    EXPECT_EQ(golden::CellsText(kX, kY + 1, 40), kLabelRow);
    std::string labelAttrs = Same(kPanel, 40);
    labelAttrs.replace(c.LabelColumn, c.Label.size(), Same(c.GlyphAttr, c.Label.size()));
    EXPECT_EQ(Attrs(kX, kY + 1, 40), labelAttrs);
    EXPECT_EQ(golden::CellsText(kX, kY + 2, 40), Cp437("╘══════════════════════════════════════╛").View());
  }
}

TEST(DiskStatus, UnknownPhaseShowsThePlainWindow) {
  for (std::uint8_t phase : {std::uint8_t{4}, std::uint8_t{200}}) {
    Fresh(1);
    ShowDiskStatus(phase);
    // Rows 1 to 7 are where the picture would stand; here they must be blank between the frame
    // lines.
    for (int r = 1; r <= 7; ++r) {
      EXPECT_EQ(golden::CellsText(kX, kY + r, 40), Cp437("│                                      │").View());
    }
    for (int r = 0; r <= 9; ++r) EXPECT_EQ(Attrs(kX, kY + r, 40), Same(kPanel, 40)) << r;
    EXPECT_EQ(golden::CellsText(kX, kY + 8, 40), kLabelRow);

    Fresh(0);
    ShowDiskStatus(phase);
    EXPECT_EQ(golden::CellsText(kX, kY + 1, 40), kLabelRow);
    for (int r = 0; r <= 2; ++r) EXPECT_EQ(Attrs(kX, kY + r, 40), Same(kPanel, 40)) << r;
  }
}

// Every phase replaces the one before completely: drawing a and then b gives
// the picture of b alone (a == b included), in both forms, and nothing is
// written outside the window.
TEST(DiskStatus, EachPhaseReplacesThePreviousOne) {
  // 4 has no picture of its own, so the pairs also cover going from a picture to the plain window
  // and back.
  const std::uint8_t phases[] = {0, 1, 2, 3, 4};
  for (std::uint8_t fifty : {std::uint8_t{1}, std::uint8_t{0}}) {
    const int rows = fifty == 1 ? 10 : 3;
    for (std::uint8_t b : phases) {
      Fresh(fifty);
      const std::vector<platform::Cell> blank = Screen();
      ShowDiskStatus(b);
      const std::vector<platform::Cell> alone = Screen();
      for (int i = 0; i < static_cast<int>(alone.size()); ++i) {
        // Cells are stored row by row, 80 to a row, while positions count from 1: index 598 gives
        // column 39, row 8, the window's top left corner.
        const int x = i % 80 + 1, y = i / 80 + 1;
        if (x >= kX && x < kX + 40 && y >= kY && y < kY + rows) continue;
        ASSERT_EQ(alone[i], blank[i]) << "written outside the window at " << x << "," << y;
      }
      for (std::uint8_t a : phases) {
        SCOPED_TRACE(testing::Message() << "fifty " << int{fifty} << ", " << int{a} << " then " << int{b});
        // Each pair starts from a blank screen; otherwise remains of the pair before could hide or
        // cause a difference.
        Fresh(fifty);
        ShowDiskStatus(a);
        ShowDiskStatus(b);
        EXPECT_EQ(Screen(), alone);
      }
    }
  }
}

// The phase pictures follow the panel colours in force.
TEST(DiskStatus, NewPanelColoursShowAtOnce) {
  for (std::uint8_t fifty : {std::uint8_t{1}, std::uint8_t{0}}) {
    Fresh(fifty);
    // The first draw uses the old colours, so the second must repaint the same phase although only
    // the colours have changed.
    ShowDiskStatus(kPhaseReading);
    ScreenLayout.PanelForeground = 14;
    ScreenLayout.PanelBackground = 4;
    ShowDiskStatus(kPhaseReading);
    const int labelRow = fifty == 1 ? kY + 8 : kY + 1;
    EXPECT_EQ(platform::CellAt(kX, labelRow).Attr, 0x4E);
    EXPECT_EQ(platform::CellAt(kX + 1, labelRow).Attr, 0x2A);  // " READING " in its own colours
    // Column 10 is the gap between " READING " (1 to 9) and " WRITING " (from 11), so it takes the
    // new panel colours: 4 * 16 + 14 = 0x4E.
    EXPECT_EQ(platform::CellAt(kX + 10, labelRow).Attr, 0x4E);
    if (fifty == 1) {
      EXPECT_EQ(platform::CellAt(kX + 39, kY + 3).Attr, 0x4E);
      EXPECT_EQ(Attrs(kX + 1, kY + 1, 38), Same(0x42, 38));  // green halves on the new panel
    }
  }
}

TEST(DiskStatus, PutsTheCursorBack) {
  for (std::uint8_t fifty : {std::uint8_t{1}, std::uint8_t{0}}) {
    Fresh(fifty);
    // Position (5, 6) lies outside the window, so a cursor left behind by the drawing would show
    // up here.
    platform::GotoXY(5, 6);
    const std::uint8_t attr = platform::TextAttr();
    ShowDiskStatus(kPhaseWriting);
    EXPECT_EQ(platform::WhereX(), 5);
    EXPECT_EQ(platform::WhereY(), 6);
    EXPECT_EQ(platform::TextAttr(), attr);
  }
}

}  // namespace
