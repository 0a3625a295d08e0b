/*
 * Checks the virtual text screen by calling the console functions and reading back its cells,
 * cursor, mode and colour attribute. The console's state is global to the process, so the fixture
 * sets it up again before each test. Positions are column first, then row, both from 1, on a
 * screen 80 columns wide with 25 or 50 rows. Text written moves the cursor, wraps after column 80
 * and scrolls at the last row, and the tests follow that path before turning to colours, clearing
 * and the change hook.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/golden.h"

namespace {

using platform::CellAt;
using platform::WhereX;
using platform::WhereY;

class Console : public ::testing::Test {
 protected:
  // The hook goes first, so that one left by an earlier test is not called during the new start.
  // Starting with 50 rows gives mode 259, which the tests rely on when they use rows such as 49
  // without setting a mode.
  void SetUp() override {
    platform::SetConsoleHook(nullptr);
    platform::ConsoleInit(50);
  }
};

// Up to 25 rows at start gives mode 3 with 25 rows; from 26 on it is mode 259 with 50 rows, so 80
// rows at start still means a 50-row screen.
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
  // Row 40 exists only with 50 lines. The text put here must not reappear when the mode goes to 25
  // lines and back.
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

  platform::SetScreenMode(platform::kMode50Lines);
  EXPECT_EQ(platform::ScreenRows(), 50);
  // The rows that come back with 50 lines are blank too.
  EXPECT_EQ(CellAt(10, 40), (platform::Cell{' ', 7}));
}

// A, B and C fill columns 78 to 80 of row 3, D and E go to row 4, and the cursor ends at column 3.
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

TEST_F(Console, WritingPastTheLastRowScrollsUpOneRowInTheCurrentColours) {
  platform::SetScreenMode(platform::kMode25Lines);
  platform::GotoXY(1, 1);
  platform::Write("top");
  platform::GotoXY(1, 2);
  platform::Write("second");
  // Only two columns are left on the last row: "yz" fills them, the screen moves up one row, and
  // "NEXT" lands on the new row 25. "top" is lost and "second" becomes row 1.
  platform::GotoXY(79, 25);
  platform::SetBackground(4);
  platform::Write("yzNEXT");

  EXPECT_EQ(golden::CellsText(1, 1, 6), "second");
  EXPECT_EQ(golden::CellsText(79, 24, 2), "yz");
  EXPECT_EQ(golden::CellsText(1, 25, 5), "NEXT ");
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

  // "two" is written on row 50 and its line end scrolls, so it is found on row 49 and "one" on row
  // 48, while the cursor stays on row 50.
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

TEST_F(Console, CursorMovesOutsideTheScreenAreIgnored) {
  struct Case {
    int mode;
    int column;
    int row;
    bool moves;
  };
  // Row 48 is tried in both modes, since the limit follows the current mode: it is refused with 25
  // rows and accepted with 50.
  const Case cases[] = {
      {3, 1, 1, true},     {3, 80, 25, true},  {3, 0, 5, false},  {3, 81, 5, false},
      {3, 5, 0, false},    {3, 5, 26, false},  {3, 5, 48, false}, {259, 5, 48, true},
      {259, 80, 50, true}, {259, 5, 51, false}, {259, -1, -1, false},
  };
  for (const Case& c : cases) {
    platform::SetScreenMode(c.mode);
    // A known place to start from; no case may aim at 40,12, or a move could not be told from an
    // ignored one.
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

TEST_F(Console, ColourRules) {
  struct Case {
    int fg;
    int bg;
    std::uint8_t attr;
  };
  // The attribute holds the foreground's low four bits, the background mod 8 in bits 4 to 6, and
  // blinking in bit 7 for foregrounds from 16 up. So 28 on 1 is 0x0C + 0x10 + 0x80 = 0x9C.
  const Case cases[] = {
      {7, 0, 0x07},   {15, 1, 0x1F}, {28, 1, 0x9C},   // 28: light red, blinking
      {16, 0, 0x80},  {31, 7, 0xFF}, {14, 11, 0x3E},  // background 11 keeps 11 mod 8: cyan
      {9, 8, 0x09},   {12, 15, 0x7C},
  };
  for (const Case& c : cases) {
    // Each setter changes just its own part of the attribute, so every case starts from the same
    // value.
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
  for (const platform::Cell& cell : platform::ScreenCells()) ASSERT_EQ(cell, (platform::Cell{' ', 0x1E}));
  EXPECT_EQ(platform::TextAttr(), 0x1E);
}

// The hook is a plain function without arguments, so its count has to live outside the test and be
// zeroed before use.
int hookCalls = 0;
void CountHook() { ++hookCalls; }

TEST_F(Console, EveryChangeReachesTheHook) {
  hookCalls = 0;
  platform::SetConsoleHook(CountHook);
  const std::uint64_t before = platform::ScreenGeneration();
  platform::Write("a");
  platform::WriteLine("b");
  platform::ClearScreen();
  platform::SetScreenMode(platform::kMode25Lines);
  platform::SetConsoleHook(nullptr);
  // Lower bounds, because one operation may report more than one change; the four calls above must
  // give at least one each.
  EXPECT_GE(hookCalls, 4);
  EXPECT_GE(platform::ScreenGeneration() - before, 4u);
}

}  // namespace
