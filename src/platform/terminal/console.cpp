#include "platform/terminal/console.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/system/break.h"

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
  PendingDraw Pending = nullptr;
  // What the presenter last looked at.
  std::uint64_t SeenGeneration = 0;
  int SeenX = 0;
  int SeenY = 0;
};

ConsoleState console;

// The lock on the screen and the presenter's request for it. Made once and
// never destroyed: the presenter's thread may still wait on it while the
// process ends.
struct Sharing {
  std::mutex Lock;
  std::atomic<bool> Wanted{false};
};

Sharing* g_sharing = nullptr;
bool g_watched = false;
LeaveHook g_onLeave = nullptr;
thread_local bool t_drawer = false;
thread_local bool t_holding = false;
thread_local int t_depth = 0;

// Every public reader and writer of the cells calls this first.
inline void Settle() {
  if (console.Pending) {
    const PendingDraw draw = console.Pending;
    console.Pending = nullptr;
    draw();
  }
}

void Changed() { ++console.Generation; }

void Fill(std::uint8_t attr) {
  for (Cell& cell : console.Cells) cell = Cell{' ', attr};
}

// The row that comes in at the bottom is blank in `attr`.
void ScrollUp(std::uint8_t attr) {
  std::memmove(console.Cells, console.Cells + kScreenColumns,
               sizeof(Cell) * kScreenColumns * (console.Rows - 1));
  Cell* last = console.Cells + kScreenColumns * (console.Rows - 1);
  for (int i = 0; i < kScreenColumns; ++i) last[i] = Cell{' ', attr};
}

void NextRow(std::uint8_t attr) {
  if (console.CursorY < console.Rows) {
    ++console.CursorY;
  } else {
    ScrollUp(attr);
  }
}

// N cells of one attribute; a loop of fixed length, which the compiler turns
// into vector stores of characters interleaved with the attribute even at -O2.
template <std::size_t N>
void StoreStep(Cell* __restrict cells, const char* __restrict text, std::uint8_t attr) {
  for (std::size_t j = 0; j < N; ++j) {
    cells[j].Char = static_cast<std::uint8_t>(text[j]);
    cells[j].Attr = attr;
  }
}

// Sixteen cells a step (a redraw writes some 2,400 cells per copied block). A
// rest of the text is one more step over the last sixteen cells, which writes
// a few of them twice with the same values.
void StoreText(Cell* cells, const char* text, std::size_t count, std::uint8_t attr) {
  if (count >= 16) {
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) StoreStep<16>(cells + k, text + k, attr);
    if (k < count) StoreStep<16>(cells + count - 16, text + count - 16, attr);
  } else if (count >= 8) {
    StoreStep<8>(cells, text, attr);
    StoreStep<8>(cells + count - 8, text + count - 8, attr);
  } else {
    for (std::size_t k = 0; k < count; ++k) StoreStep<1>(cells + k, text + k, attr);
  }
}

bool OnScreen(int column, int row) {
  return column >= 1 && column <= kScreenColumns && row >= 1 && row <= console.Rows;
}

// Lays `count` cells from the cursor on, the part that fits on the cursor's
// row at a time, wrapping after column 80 and scrolling past the last row
// with a blank row in `fill`. `store(cells, from, run)` fills each part.
template <typename Store>
void PutRuns(std::size_t count, std::uint8_t fill, Store store) {
  std::size_t done = 0;
  while (done < count) {
    const auto room = static_cast<std::size_t>(kScreenColumns + 1 - console.CursorX);
    const std::size_t run = count - done < room ? count - done : room;
    store(console.Cells + (console.CursorY - 1) * kScreenColumns + (console.CursorX - 1), done, run);
    done += run;
    console.CursorX += static_cast<int>(run);
    if (console.CursorX > kScreenColumns) {
      console.CursorX = 1;
      NextRow(fill);
    }
  }
}

void WriteText(std::string_view text, std::uint8_t attr) {
  CheckBreak();
  if (text.empty()) return;
  const auto room = static_cast<std::size_t>(kScreenColumns + 1 - console.CursorX);
  if (text.size() < room) {
    // Most writes end on the row they start on.
    StoreText(console.Cells + (console.CursorY - 1) * kScreenColumns + (console.CursorX - 1), text.data(),
              text.size(), attr);
    console.CursorX += static_cast<int>(text.size());
  } else {
    PutRuns(text.size(), attr, [text, attr](Cell* cells, std::size_t from, std::size_t run) {
      StoreText(cells, text.data() + from, run, attr);
    });
  }
  Changed();
}

}  // namespace

void ConsoleInit(int startRows) {
  // A fresh screen: drawing meant for the one before is dropped.
  console.Pending = nullptr;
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
  Settle();
  CheckBreak();
  console.Mode = mode;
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
  Settle();
  CheckBreak();
  Fill(console.Attr);
  console.CursorX = 1;
  console.CursorY = 1;
  Changed();
}

void GotoXY(int column, int row) {
  if (!OnScreen(column, row)) return;
  console.CursorX = column;
  console.CursorY = row;
}

int WhereX() { return console.CursorX; }
int WhereY() { return console.CursorY; }

void SetForeground(int colour) {
  std::uint8_t attr = console.Attr & 0x70;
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
  Settle();
  WriteText(text, console.Attr);
}

void WriteLine(std::string_view text) {
  Settle();
  Write(text);
  console.CursorX = 1;
  NextRow(console.Attr);
  Changed();
}

void PutText(int column, int row, std::uint8_t attr, std::string_view text) {
  Settle();
  if (!OnScreen(column, row)) return;
  console.CursorX = column;
  console.CursorY = row;
  WriteText(text, attr);
}

void PutCells(int column, int row, std::span<const Cell> cells) {
  Settle();
  if (!OnScreen(column, row)) return;
  console.CursorX = column;
  console.CursorY = row;
  CheckBreak();
  if (cells.empty()) return;
  PutRuns(cells.size(), console.Attr, [cells](Cell* to, std::size_t from, std::size_t run) {
    std::memcpy(to, cells.data() + from, run * sizeof(Cell));
  });
  Changed();
}

void TextToCells(Cell* cells, std::string_view text, std::uint8_t attr) {
  StoreText(cells, text.data(), text.size(), attr);
}

DrawTarget TakeDrawTarget() {
  Settle();
  CheckBreak();
  return DrawTarget{console.Cells, console.Rows, console.Generation};
}

std::uint64_t CountScreenChange() {
  Changed();
  return console.Generation;
}

const Cell& CellAt(int column, int row) {
  Settle();
  return console.Cells[(row - 1) * kScreenColumns + (column - 1)];
}

std::span<const Cell> ScreenCells() {
  Settle();
  return std::span<const Cell>(console.Cells, static_cast<std::size_t>(console.Rows) * kScreenColumns);
}

std::uint64_t ScreenGeneration() {
  Settle();
  return console.Generation;
}

void SetPendingDraw(PendingDraw draw) { console.Pending = draw; }

PendingDraw CurrentPendingDraw() { return console.Pending; }

void SettlePendingDraw() { Settle(); }

// ---------------------------------------------------------------------------
// Sharing

namespace {

void Unlock() {
  t_holding = false;
  g_sharing->Lock.unlock();
}

void Lock() {
  g_sharing->Lock.lock();
  t_holding = true;
}

// The drawer leaves the screen whole: what is queued is drawn when someone
// is going to look before the drawer is back.
void Leave(bool settle) {
  if (settle) Settle();
  if (g_onLeave) g_onLeave();
  Unlock();
}

}  // namespace

void ShareConsole(bool watched, LeaveHook onLeave) {
  if (!g_sharing) g_sharing = new Sharing;
  g_watched = watched;
  g_onLeave = onLeave;
  t_depth = 0;
  t_drawer = true;
  Lock();
}

void UnshareConsole() {
  if (!t_drawer) return;
  t_drawer = false;
  g_watched = false;
  g_onLeave = nullptr;
  if (t_holding) Unlock();
}

void ConsoleYield() {
  if (!t_drawer) return;
  if (!g_sharing->Wanted.load(std::memory_order_relaxed)) {
    if (g_onLeave) g_onLeave();
    return;
  }
  Leave(true);
  // Back only once the presenter has the screen, or the lock could be
  // taken again before it woke.
  g_sharing->Wanted.wait(true);
  Lock();
}

bool ConsoleChangedSinceSeen() {
  return console.Pending != nullptr || console.Generation != console.SeenGeneration ||
         console.CursorX != console.SeenX || console.CursorY != console.SeenY;
}

void MarkConsoleSeen() {
  console.SeenGeneration = console.Generation;
  console.SeenX = console.CursorX;
  console.SeenY = console.CursorY;
}

void TakeConsole() {
  g_sharing->Wanted.store(true);
  g_sharing->Lock.lock();
  g_sharing->Wanted.store(false);
  g_sharing->Wanted.notify_all();
}

void ReleaseConsole() { g_sharing->Lock.unlock(); }

void HoldConsole() {
  if (!t_drawer) return;
  t_drawer = false;
  if (!t_holding) Lock();
}

bool IsConsoleDrawer() { return t_drawer; }

namespace {

void EnterBlockingCall(bool settle) {
  if (!t_drawer || t_depth++ > 0) return;
  // A break that came while the drawer worked ends the program here, before
  // the call moves anything more.
  CheckBreak();
  Leave(settle);
}

}  // namespace

BlockingCall::BlockingCall() { EnterBlockingCall(g_watched); }

// The presenter's look settles what is queued: the drawer is away and the
// windows' inputs stand as they were queued.
BlockingCall::BlockingCall(Transfer) { EnterBlockingCall(false); }

BlockingCall::~BlockingCall() {
  if (!t_drawer || --t_depth > 0) return;
  Lock();
}

}  // namespace platform
