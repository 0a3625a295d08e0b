// The text console: a virtual 80-column screen of 25 or 50 rows of cells
// (a code-page-437 byte and an attribute byte). It is the single truth about
// what the screen shows; the terminal presenter only mirrors it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kMaxScreenRows = 50;
inline constexpr int kMode25Lines = 3;
inline constexpr int kMode50Lines = 259;

struct Cell {
  std::uint8_t Char = ' ';
  std::uint8_t Attr = 7;
  bool operator==(const Cell&) const = default;
};

// Resets the virtual screen: blank, colours 7 on 0, cursor home, with the mode
// in force at start taken from the number of rows the screen shows then (259
// for more than 25, else 3).
void ConsoleInit(int startRows);
int StartMode();

// Mode 3 gives 25 rows, 259 gives 50. Clears, colours 7 on 0, cursor home.
void SetScreenMode(int mode);
int ScreenMode();
int ScreenRows();

// Clears the screen in the current background; cursor home.
void ClearScreen();
// A position outside the screen leaves the cursor where it is.
void GotoXY(int column, int row);
int WhereX();
int WhereY();

// 16 and above: value mod 16 with blinking; below: blinking off.
void SetForeground(int colour);
// The background keeps the value mod 8.
void SetBackground(int colour);
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);

// The attribute that SetForeground(foreground) then SetBackground(background)
// leave, whatever the attribute was before.
constexpr std::uint8_t ColourAttr(int foreground, int background) {
  return static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) | (foreground & 0x0F) |
                                   ((background & 0x07) << 4));
}

// Writes at the cursor in the current attribute, wrapping after column 80 and
// scrolling past the last row.
void Write(std::string_view text);
void WriteLine(std::string_view text = {});

// GotoXY(column, row), then `text` written as Write writes it but in `attr`;
// the current attribute stays as it was. Unlike that pair, a position off the
// screen writes nothing. The windows redraw with these, one call per row.
void PutText(int column, int row, std::uint8_t attr, std::string_view text);
// The same with cells that bring their own attributes (a row of several
// colours in one call); a row scrolled in is blank in the current attribute.
void PutCells(int column, int row, std::span<const Cell> cells);

// The cells as a drawing that writes them itself sees them (the queued
// windows, run as the pending draw): taken once per drawing, with the
// pending drawing done and a break noticed, so each rectangle written into
// them costs its copies alone; with the screen's generation then.
// CountScreenChange() counts what the drawing wrote, once, and gives the
// generation it leaves.
struct DrawTarget {
  Cell* Cells = nullptr;
  int Rows = 0;
  std::uint64_t Generation = 0;
};
DrawTarget TakeDrawTarget();
std::uint64_t CountScreenChange();

// A rectangle of cells that bring their own colours, Width to a row, laid row
// by row from (column, row) into `target` without wrapping; what lies off the
// screen is left out and the cursor stays where it is. Each row one copy of a
// size known here.
template <int Width>
inline void PutCellRect(const DrawTarget& target, int column, int row, int height, const Cell* cells) {
  if (column < 1 || column > kScreenColumns) return;
  const int first = row < 1 ? 1 : row;
  const int last = row + height - 1 < target.Rows ? row + height - 1 : target.Rows;
  if (last < first) return;
  Cell* to = target.Cells + (first - 1) * kScreenColumns + (column - 1);
  const Cell* from = cells + (first - row) * Width;
  if (Width <= kScreenColumns + 1 - column) {
    for (int r = first; r <= last; ++r, to += kScreenColumns, from += Width)
      std::memcpy(to, from, sizeof(Cell) * Width);
  } else {
    const auto columns = static_cast<std::size_t>(kScreenColumns + 1 - column);
    for (int r = first; r <= last; ++r, to += kScreenColumns, from += Width)
      std::memcpy(to, from, sizeof(Cell) * columns);
  }
}

// The same for a rectangle of a height known here: one copy a row, in a
// loop of fixed length when the whole of it is on the screen.
template <int Width, int Height>
inline void PutCellRect(const DrawTarget& target, int column, int row, const Cell* cells) {
  if (column >= 1 && row >= 1 && column + Width - 1 <= kScreenColumns && row + Height - 1 <= target.Rows) {
    Cell* to = target.Cells + (row - 1) * kScreenColumns + (column - 1);
    for (int r = 0; r < Height; ++r)
      std::memcpy(to + r * kScreenColumns, cells + r * Width, sizeof(Cell) * Width);
    return;
  }
  PutCellRect<Width>(target, column, row, Height, cells);
}

// `text` as cells in `attr` (as Write would lay them), into `cells`.
void TextToCells(Cell* cells, std::string_view text, std::uint8_t attr);

const Cell& CellAt(int column, int row);
std::span<const Cell> ScreenCells();  // ScreenRows() * 80 cells, row by row

// Counts every change of the screen, so a presenter can tell a frame is due.
std::uint64_t ScreenGeneration();

// Drawing put off until the screen is next read or written: the console runs
// it first, once, so whatever looks at the cells or writes to them finds it
// done. It must leave the cursor and the text colour as it found them. A
// second one set before the first ran replaces it.
using PendingDraw = void (*)();
void SetPendingDraw(PendingDraw draw);
PendingDraw CurrentPendingDraw();
// Runs the pending drawing now, if there is one.
void SettlePendingDraw();

// --- The screen shared with the presenter's thread
//
// The thread that draws (the drawer) holds the screen while it works and
// leaves it only where it is whole: around a call that may block, and at a
// point between windows (ConsoleYield) when the presenter has asked for it.
// Leaving costs an unlock and a lock; nothing is paid per cell.

// Called by the drawer, holding the screen, each time it leaves it; the
// presenter uses it to be woken when the screen changed while it slept.
using LeaveHook = void (*)();
// The calling thread becomes the drawer and holds the screen. With `watched`
// a presenter shows the screen while the drawer is away, so pending drawing
// is done before each call that may block.
void ShareConsole(bool watched, LeaveHook onLeave);
// The drawer gives the screen up for good (it is no longer shared).
void UnshareConsole();
// A point between whole windows: hands the screen to a presenter that asked.
void ConsoleYield();
// Whether the screen has changed (cells, cursor or pending drawing) since
// MarkConsoleSeen; for the presenter, with the screen held.
bool ConsoleChangedSinceSeen();
void MarkConsoleSeen();
// The presenter's side: waits until the drawer has left the screen whole,
// and gives it back.
void TakeConsole();
void ReleaseConsole();
// The drawer on its way out (an exit from inside a call that may block)
// takes the screen back; nothing is given up again.
void HoldConsole();
bool IsConsoleDrawer();

// Around a host call that may block for long (a slow or hung device): the
// screen is left, whole, to the presenter until the call returns. Nests;
// only the outermost one leaves.
class BlockingCall {
 public:
  BlockingCall();
  ~BlockingCall();
  // Around a block's read or write, which touches nothing the windows draw
  // from: what is queued is left for the presenter to draw if it looks
  // meanwhile, so a block costs no drawing of its own.
  struct Transfer {};
  explicit BlockingCall(Transfer);
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;
};

}  // namespace platform
