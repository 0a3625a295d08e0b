/*
 * Checks the text screen kept in memory: modes, cursor, colours, wrapping, scrolling, and drawing
 * that is put off until the cells are needed. The console's state is global, so the fixture sets
 * up a fresh 50-line screen before each test, and tests that loop over cases often do so again for
 * each case. Results are read back through the cells, the cursor, the attribute and the generation
 * count. Columns and rows count from 1, while ScreenCells is one flat run of rows of 80 cells.
 */
#include "platform/terminal/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/golden.h"

namespace {

using platform::CellAt;
using platform::WhereX;
using platform::WhereY;

// A test that needs 25 lines switches the mode itself; there is nothing to undo, since the next
// SetUp starts over.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { platform::ConsoleInit(50); }
};

// Only two sizes exist: up to 25 rows at start give mode 3 with 25 lines, and more give mode 259
// with 50. A start with 24 or 80 rows therefore gets a screen of another size than was shown.
TEST_F(Console, StartModeFollowsTheRowsShownAtStart) {
  struct Case {
    int startRows;
    int mode;
    int rows;
  };
  const Case cases[] = {{24, 3, 25}, {25, 3, 25}, {26, 259, 50}, {50, 259, 50}, {80, 259, 50}};
  for (const Case& c : cases) {
    platform::ConsoleInit(c.startRows);
    EXPECT_EQ(platform::StartMode(), c.mode) << c.startRows;
    EXPECT_EQ(platform::ScreenMode(), c.mode) << c.startRows;
    EXPECT_EQ(platform::ScreenRows(), c.rows) << c.startRows;
    EXPECT_EQ(platform::ScreenCells().size(), static_cast<std::size_t>(c.rows * 80));
  }
}

TEST_F(Console, SettingAModeClearsResetsColoursAndHomesTheCursor) {
  platform::SetForeground(14);
  platform::SetBackground(1);
  platform::GotoXY(10, 40);
  platform::Write("text");

  platform::SetScreenMode(platform::kMode25Lines);
  EXPECT_EQ(platform::ScreenMode(), 3);
  EXPECT_EQ(platform::ScreenRows(), 25);
  EXPECT_EQ(platform::StartMode(), 259);  // the mode found at start is kept
  EXPECT_EQ(platform::TextAttr(), 7);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  for (const platform::Cell& cell : platform::ScreenCells()) ASSERT_EQ(cell, (platform::Cell{' ', 7}));

  // Row 40 held "text" before the switch to 25 lines, so a blank there shows that the old contents
  // do not come back.
  platform::SetScreenMode(platform::kMode50Lines);
  EXPECT_EQ(platform::ScreenRows(), 50);
  // The rows that come back with 50 lines are blank too.
  EXPECT_EQ(CellAt(10, 40), (platform::Cell{' ', 7}));
}

// From column 78, three letters fill the row and two go on below, which leaves the cursor at
// column 3.
TEST_F(Console, WriteGoesOnAtColumnOneOfTheNextRowAfterColumn80) {
  platform::GotoXY(78, 3);
  platform::SetTextAttr(0x1E);
  platform::Write("ABCDE");
  EXPECT_EQ(golden::CellsText(78, 3, 3), "ABC");
  EXPECT_EQ(golden::CellsText(1, 4, 3), "DE ");
  EXPECT_EQ(CellAt(1, 4).Attr, 0x1E);
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 4);

  // Filling a row exactly leaves the cursor at the start of the next.
  platform::GotoXY(1, 6);
  platform::Write(std::string(80, 'x'));
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 7);
}

// "yz" fills the end of row 25 and "NEXT" needs another row. Everything moves up by one: "top" is
// lost, "second" is now row 1, and "yz" is on row 24.
TEST_F(Console, WritingPastTheLastRowScrollsUpOneRowInTheCurrentColours) {
  platform::SetScreenMode(platform::kMode25Lines);
  platform::GotoXY(1, 1);
  platform::Write("top");
  platform::GotoXY(1, 2);
  platform::Write("second");
  platform::GotoXY(79, 25);
  platform::SetBackground(4);
  platform::Write("yzNEXT");

  EXPECT_EQ(golden::CellsText(1, 1, 6), "second");
  EXPECT_EQ(golden::CellsText(79, 24, 2), "yz");
  EXPECT_EQ(golden::CellsText(1, 25, 5), "NEXT ");
  // Background 4 over the foreground 7 left by the mode change gives 0x47.
  EXPECT_EQ(CellAt(80, 25), (platform::Cell{' ', 0x47}));  // the new row is in the current background
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(Console, WriteLineEndsTheLineAndScrollsOnTheLastRow) {
  platform::GotoXY(5, 49);
  platform::WriteLine("one");
  EXPECT_EQ(golden::CellsText(5, 49, 3), "one");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 50);

  // Row 50 is the last, so ending this line scrolls: "two" moves to row 49 and "one" from 49 to
  // 48.
  platform::WriteLine("two");
  EXPECT_EQ(golden::CellsText(5, 48, 3), "one");
  EXPECT_EQ(golden::CellsText(1, 49, 3), "two");
  EXPECT_EQ(golden::CellsText(1, 50, 3), "   ");
  EXPECT_EQ(WhereY(), 50);

  platform::GotoXY(7, 10);
  platform::WriteLine();
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 11);
}

// A move with either coordinate outside is dropped as a whole, not clamped. The limit follows the
// mode in force: row 48 is refused with 25 lines and taken with 50.
TEST_F(Console, CursorMovesOutsideTheScreenAreIgnored) {
  struct Case {
    int mode;
    int column;
    int row;
    bool moves;
  };
  const Case cases[] = {
      {3, 1, 1, true},     {3, 80, 25, true},   {3, 0, 5, false},     {3, 81, 5, false},
      {3, 5, 0, false},    {3, 5, 26, false},   {3, 5, 48, false},    {259, 5, 48, true},
      {259, 80, 50, true}, {259, 5, 51, false}, {259, -1, -1, false},
  };
  for (const Case& c : cases) {
    platform::SetScreenMode(c.mode);
    // No case aims at 40,12, so being anywhere else afterwards means that the move was made.
    platform::GotoXY(40, 12);
    platform::GotoXY(c.column, c.row);
    const bool moved = WhereX() != 40 || WhereY() != 12;
    EXPECT_EQ(moved, c.moves) << "mode " << c.mode << " at " << c.column << "," << c.row;
    if (c.moves) {
      EXPECT_EQ(WhereX(), c.column);
      EXPECT_EQ(WhereY(), c.row);
    }
  }
}

// The attribute is the foreground's low four bits, the background mod 8 times 16, and 0x80 for
// blinking when the foreground is 16 or more. For 28 on 1 that is 0x0C + 0x10 + 0x80 = 0x9C.
TEST_F(Console, ColourRules) {
  struct Case {
    int fg;
    int bg;
    std::uint8_t attr;
  };
  const Case cases[] = {
      {7, 0, 0x07},  {15, 1, 0x1F},  {28, 1, 0x9C},   // 28: light red, blinking
      {16, 0, 0x80}, {31, 7, 0xFF},  {14, 11, 0x3E},  // background 11 keeps 11 mod 8: cyan
      {9, 8, 0x09},  {12, 15, 0x7C},
  };
  for (const Case& c : cases) {
    // Starts each case without blinking, so that the bit can come only from the case's own
    // foreground.
    platform::SetTextAttr(0x07);
    platform::SetForeground(c.fg);
    platform::SetBackground(c.bg);
    EXPECT_EQ(platform::TextAttr(), c.attr) << c.fg << " on " << c.bg;
  }

  // A foreground below 16 ends the blinking but keeps the background.
  platform::SetForeground(28);
  platform::SetBackground(2);
  platform::SetForeground(3);
  EXPECT_EQ(platform::TextAttr(), 0x23);

  platform::GotoXY(1, 1);
  platform::SetForeground(30);
  platform::SetBackground(5);
  platform::Write("b");
  // 30 is 14 with blinking: 0x0E + 0x50 + 0x80.
  EXPECT_EQ(CellAt(1, 1).Attr, 0xDE);
}

TEST_F(Console, ClearScreenUsesTheCurrentBackgroundAndHomesTheCursor) {
  platform::GotoXY(20, 20);
  platform::Write("gone");
  platform::SetForeground(14);
  platform::SetBackground(1);
  platform::ClearScreen();
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  // The blanks take the whole attribute, foreground included, not just the background.
  for (const platform::Cell& cell : platform::ScreenCells()) ASSERT_EQ(cell, (platform::Cell{' ', 0x1E}));
  EXPECT_EQ(platform::TextAttr(), 0x1E);
}

// Long runs are stored many cells at a time: every cell must still get its
// own character, from any column, across rows and through a scroll.
TEST_F(Console, LongWritesPutEveryCharacterInItsCell) {
  // Includes the control codes: bytes such as 10 and 13 are to be stored as characters like the
  // others and must not move the cursor.
  std::string text;
  for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
  // The first column, one inside the row, and the last, where the row has room for a single
  // character before the text wraps.
  for (const int column : {1, 37, 80}) {
    SCOPED_TRACE(column);
    platform::ConsoleInit(50);
    platform::GotoXY(column, 10);
    platform::SetTextAttr(0x5A);
    platform::Write(text);
    for (int i = 0; i < 256; ++i) {
      // Counts cells from the start of row 10. From column 37, character 44 has cell 80, which is
      // column 1 of row 11.
      const int cell = column - 1 + i;
      ASSERT_EQ(CellAt(cell % 80 + 1, 10 + cell / 80), (platform::Cell{static_cast<std::uint8_t>(i), 0x5A}))
          << i;
    }
    // The cell just after the text. From column 80 it is 335, so the cursor ends at column 16 of
    // row 14.
    const int end = column - 1 + 256;
    EXPECT_EQ(WhereX(), end % 80 + 1);
    EXPECT_EQ(WhereY(), 10 + end / 80);
    // The cells before and after the text are untouched.
    if (column > 1) {
      EXPECT_EQ(CellAt(column - 1, 10), (platform::Cell{' ', 7}));
    }
    EXPECT_EQ(CellAt(end % 80 + 1, 10 + end / 80), (platform::Cell{' ', 7}));
  }

  // 140 cells from column 41 of the last row: two scrolls.
  platform::ConsoleInit(25);
  platform::GotoXY(41, 25);
  // 40 characters finish row 25, 80 fill the next and 20 begin a third, so the two scrolls leave
  // them on rows 23, 24 and 25.
  platform::Write(text.substr(0, 140));
  EXPECT_EQ(golden::CellsText(41, 23, 40), text.substr(0, 40));
  EXPECT_EQ(golden::CellsText(1, 24, 80), text.substr(40, 80));
  EXPECT_EQ(golden::CellsText(1, 25, 20), text.substr(120, 20));
  EXPECT_EQ(golden::CellsText(21, 25, 60), std::string(60, ' '));
  EXPECT_EQ(WhereX(), 21);
  EXPECT_EQ(WhereY(), 25);
}

// ColourAttr must not depend on the attribute in force, so the starting values include two that
// have the blinking bit set.
TEST_F(Console, ColourAttrIsWhatSettingBothColoursGives) {
  for (int before : {0x00, 0x9E, 0xFF}) {
    for (int fg = 0; fg < 32; ++fg) {
      for (int bg = 0; bg < 16; ++bg) {
        platform::SetTextAttr(static_cast<std::uint8_t>(before));
        platform::SetForeground(fg);
        platform::SetBackground(bg);
        ASSERT_EQ(platform::ColourAttr(fg, bg), platform::TextAttr()) << fg << " on " << bg;
      }
    }
  }
}

// PutText is GotoXY, a Write in its own attribute, and the attribute back:
// the same cells, cursor and scrolled-in row as those calls make. Off the
// screen it writes nothing (GotoXY would write at the cursor).
TEST_F(Console, PutTextActsAsMoveWriteInItsColours) {
  struct Case {
    int mode, column, row;
    std::string text;
  };
  // The 35 characters from column 70 put 11 on the last row and 24 on the one scrolled in. The 80
  // fill the last row exactly. The empty text still has to move the cursor.
  const Case cases[] = {
      {3, 5, 5, "short"},
      {3, 70, 25, std::string(35, 'w')},  // scrolls, the new row in the text's colours
      {259, 1, 50, std::string(80, 'x')},
      {3, 10, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Gives both ways of drawing the same start. Its attribute, 0x4E, differs from the text's
    // 0x9C, so a row scrolled in with the wrong one shows up.
    auto setUp = [&c] {
      platform::ConsoleInit(50);
      platform::SetScreenMode(c.mode);
      platform::GotoXY(2, 3);
      platform::Write("top");
      platform::GotoXY(40, 12);
      platform::SetTextAttr(0x4E);
    };
    setUp();
    platform::GotoXY(c.column, c.row);
    platform::SetTextAttr(0x9C);
    platform::Write(c.text);
    platform::SetTextAttr(0x4E);
    // Copied, because the second setUp draws the screen anew.
    const std::vector<platform::Cell> wanted(platform::ScreenCells().begin(), platform::ScreenCells().end());
    const int x = WhereX(), y = WhereY();

    setUp();
    platform::PutText(c.column, c.row, 0x9C, c.text);
    const std::vector<platform::Cell> got(platform::ScreenCells().begin(), platform::ScreenCells().end());
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(WhereX(), x);
    EXPECT_EQ(WhereY(), y);
    EXPECT_EQ(platform::TextAttr(), 0x4E);
  }

  platform::SetScreenMode(platform::kMode25Lines);
  platform::GotoXY(40, 12);
  // Read after the mode change and the cursor move, so only the refused calls below could raise
  // it.
  const std::uint64_t generation = platform::ScreenGeneration();
  for (const auto& [column, row] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}}) {
    platform::PutText(column, row, 0x9C, "gone");
    const platform::Cell cells[] = {{'x', 0x1B}};
    platform::PutCells(column, row, cells);
  }
  EXPECT_EQ(platform::ScreenGeneration(), generation);
  for (const platform::Cell& cell : platform::ScreenCells()) ASSERT_EQ(cell, (platform::Cell{' ', 7}));
  EXPECT_EQ(WhereX(), 40);
  EXPECT_EQ(WhereY(), 12);
}

// Each cell brings its own attribute, but the row scrolled in takes the current one, 0x30; PutText
// gives that row the text's colours instead. Two cells fit at columns 79 and 80, and the third
// goes to the new row.
TEST_F(Console, PutCellsWrapsAndScrollsInTheCurrentAttribute) {
  platform::SetScreenMode(platform::kMode25Lines);
  platform::SetTextAttr(0x30);
  const platform::Cell cells[] = {{'p', 0x1B}, {'q', 0x2A}, {'r', 0xCF}};
  platform::PutCells(79, 25, cells);
  EXPECT_EQ(CellAt(79, 24), cells[0]);
  EXPECT_EQ(CellAt(80, 24), cells[1]);
  EXPECT_EQ(CellAt(1, 25), cells[2]);
  EXPECT_EQ(CellAt(2, 25), (platform::Cell{' ', 0x30}));
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 25);
  EXPECT_EQ(platform::TextAttr(), 0x30);
}

TEST_F(Console, EveryChangeCountsAGeneration) {
  const std::uint64_t before = platform::ScreenGeneration();
  platform::Write("a");
  platform::WriteLine("b");
  platform::ClearScreen();
  platform::SetScreenMode(platform::kMode25Lines);
  // At least one for each of the four calls; a call may count more than once.
  EXPECT_GE(platform::ScreenGeneration() - before, 4u);
}

// Drawing put off by the windows: whatever reads or writes the cells next
// finds it done first, and done once; the cursor and the colour stay.
int pendingRuns = 0;
// PutText moves the cursor, so it is saved and put back here; the attribute PutText restores
// itself.
void PendingMark() {
  ++pendingRuns;
  const int column = WhereX(), row = WhereY();
  platform::PutText(70, 40, 0x1E, "DRAWN");
  platform::GotoXY(column, row);
}

// Each access starts from a fresh screen with one drawing pending and must run it exactly once.
// Setting the drawing and moving the cursor must not run it.
TEST_F(Console, APendingDrawingRunsBeforeTheNextReadOrWriteOfTheCells) {
  struct Case {
    const char* What;
    std::function<void()> Access;
    bool SeesTheDrawing;  // whether the access itself finds it done
  };
  // In ScreenCells, column 70 of row 40 is at 39 * 80 + 69, which is where PendingMark puts its D.
  const Case cases[] = {
      {"Write", [] { platform::Write("x"); }, false},
      {"WriteLine", [] { platform::WriteLine("x"); }, false},
      {"PutText", [] { platform::PutText(1, 1, 7, "x"); }, false},
      {"PutCells",
       [] {
         platform::Cell c{'x', 7};
         platform::PutCells(1, 1, std::span(&c, 1));
       },
       false},
      {"CellAt", [] { EXPECT_EQ(CellAt(70, 40).Char, 'D'); }, true},
      {"ScreenCells", [] { EXPECT_EQ(platform::ScreenCells()[39 * 80 + 69].Char, 'D'); }, true},
      {"ScreenGeneration", [] { platform::ScreenGeneration(); }, false},
      {"ClearScreen", [] { platform::ClearScreen(); }, false},
      {"SettlePendingDraw", [] { platform::SettlePendingDraw(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    platform::ConsoleInit(50);
    platform::GotoXY(5, 6);
    platform::SetTextAttr(0x4F);
    pendingRuns = 0;
    platform::SetPendingDraw(PendingMark);
    EXPECT_EQ(pendingRuns, 0) << "drawn before it was needed";
    platform::GotoXY(7, 8);  // moving the cursor looks at no cell
    EXPECT_EQ(pendingRuns, 0);
    c.Access();
    EXPECT_EQ(pendingRuns, 1);
    EXPECT_EQ(platform::CurrentPendingDraw(), nullptr);
    EXPECT_EQ(platform::TextAttr(), 0x4F);
    // ClearScreen runs the drawing too, but then wipes it, so there is nothing left to find.
    if (std::string_view(c.What) != "ClearScreen") {
      EXPECT_EQ(CellAt(70, 40).Char, 'D');
      EXPECT_EQ(CellAt(70, 40).Attr, 0x1E);
    }
    // One more read with nothing pending must not draw again.
    platform::ScreenCells();
    EXPECT_EQ(pendingRuns, 1) << "drawn twice";
  }
  // A fresh screen drops drawing meant for the one before.
  pendingRuns = 0;
  platform::SetPendingDraw(PendingMark);
  // Dropped, not run: the count stays 0 even after the cell is read.
  platform::ConsoleInit(50);
  EXPECT_EQ(CellAt(70, 40).Char, ' ');
  EXPECT_EQ(pendingRuns, 0);
}

}  // namespace
