/*
 * Keeps a text screen in memory: a grid of character and attribute cells, a 1-based cursor and a
 * current attribute, all in one shared state. Text goes in at the cursor, wraps at the right edge
 * and scrolls at the bottom row. Calls that alter cells end in Changed, so a reader can compare
 * generations or be called through the hook. Writing, clearing and mode changes first check for a
 * pending Ctrl-C, which ends the program there.
 */
#include "platform/console.h"

#include <cstring>

#include "platform/break.h"

namespace platform {
namespace {

struct ConsoleState {
  Cell Cells[kMaxScreenRows * kScreenColumns];
  int Rows = 25;
  int Mode = kMode25Lines;
  int StartMode = kMode25Lines;
  int CursorX = 1;  // 1-based
  int CursorY = 1;
  std::uint8_t Attr = 7;
  std::uint64_t Generation = 0;
  ConsoleHook Hook = nullptr;
};

ConsoleState console;

void Changed() {
  // Counted before the hook runs, so the hook already sees the new number.
  ++console.Generation;
  if (console.Hook) console.Hook();
}

void Fill(std::uint8_t attr) {
  for (Cell& cell : console.Cells) cell = Cell{' ', attr};
}

void ScrollUp() {
  // Source and target overlap, hence memmove.
  std::memmove(console.Cells, console.Cells + kScreenColumns,
               sizeof(Cell) * kScreenColumns * (console.Rows - 1));
  Cell* last = console.Cells + kScreenColumns * (console.Rows - 1);
  for (int i = 0; i < kScreenColumns; ++i) last[i] = Cell{' ', console.Attr};
}

void NextRow() {
  if (console.CursorY < console.Rows) {
    ++console.CursorY;
  } else {
    ScrollUp();
  }
}

}  // namespace

void ConsoleInit(int startRows) {
  console.Rows = startRows > 25 ? 50 : 25;
  console.Mode = startRows > 25 ? kMode50Lines : kMode25Lines;
  console.StartMode = console.Mode;
  console.Attr = 7;
  console.CursorX = 1;
  console.CursorY = 1;
  Fill(7);
  Changed();
}

int StartMode() { return console.StartMode; }

void SetScreenMode(int mode) {
  CheckBreak();
  console.Mode = mode;
  // Any mode but kMode50Lines gets 25 rows.
  console.Rows = mode == kMode50Lines ? 50 : 25;
  console.Attr = 7;
  console.CursorX = 1;
  console.CursorY = 1;
  Fill(7);
  Changed();
}

int ScreenMode() { return console.Mode; }
int ScreenRows() { return console.Rows; }

void ClearScreen() {
  CheckBreak();
  Fill(console.Attr);
  console.CursorX = 1;
  console.CursorY = 1;
  Changed();
}

void GotoXY(int column, int row) {
  // A position off the screen is ignored; Write indexes cells from the cursor unchecked.
  if (column < 1 || column > kScreenColumns || row < 1 || row > console.Rows) return;
  console.CursorX = column;
  console.CursorY = row;
}

int WhereX() { return console.CursorX; }
int WhereY() { return console.CursorY; }

void SetForeground(int colour) {
  std::uint8_t attr = console.Attr & 0x70;
  // Colours from 16 up set bit 7: 20 over attribute 0x17 gives 0x94.
  if (colour >= 16) attr |= 0x80;
  attr |= static_cast<std::uint8_t>(colour & 0x0F);
  console.Attr = attr;
}

void SetBackground(int colour) {
  console.Attr = static_cast<std::uint8_t>((console.Attr & 0x8F) | ((colour & 0x07) << 4));
}

std::uint8_t TextAttr() { return console.Attr; }
void SetTextAttr(std::uint8_t attr) { console.Attr = attr; }

void Write(std::string_view text) {
  CheckBreak();
  if (text.empty()) return;
  const std::uint8_t attr = console.Attr;
  std::size_t i = 0;
  while (i < text.size()) {
    // Write the run that fits on the cursor's row in one go.
    std::size_t room = static_cast<std::size_t>(kScreenColumns - console.CursorX + 1);
    // With three columns left, ten characters go as runs of 3 and 7.
    std::size_t run = text.size() - i < room ? text.size() - i : room;
    Cell* cell = console.Cells + (console.CursorY - 1) * kScreenColumns + (console.CursorX - 1);
    for (std::size_t k = 0; k < run; ++k) {
      cell[k].Char = static_cast<std::uint8_t>(text[i + k]);
      cell[k].Attr = attr;
    }
    i += run;
    console.CursorX += static_cast<int>(run);
    // Wraps as soon as the row is full, so WriteLine after exactly a full row leaves a blank one.
    if (console.CursorX > kScreenColumns) {
      console.CursorX = 1;
      NextRow();
    }
  }
  Changed();
}

void WriteLine(std::string_view text) {
  Write(text);
  console.CursorX = 1;
  NextRow();
  // Needed even after Write: the row may have scrolled, and empty text reports nothing.
  Changed();
}

const Cell& CellAt(int column, int row) {
  return console.Cells[(row - 1) * kScreenColumns + (column - 1)];
}

std::span<const Cell> ScreenCells() {
  return std::span<const Cell>(console.Cells, static_cast<std::size_t>(console.Rows) * kScreenColumns);
}

std::uint64_t ScreenGeneration() { return console.Generation; }

void SetConsoleHook(ConsoleHook hook) { console.Hook = hook; }

}  // namespace platform
