// A window's cells as its last redraw made them. A redraw makes again only
// the rows whose text or colours changed; while the screen still holds what
// the window last wrote there, it writes only those rows, else the whole
// window, frame lines included. Either way the window on the screen is
// whole after each redraw, and one drawn before every read and write costs
// the rows its values changed, not a write of every text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/terminal/console.h"

// Whether the windows' cells on the screen are still the ones they wrote.
// The windows never overlap, so between two of their draws only something
// else can change them: a frame, a box, a cleared screen, a new mode. Any
// such write moves the screen's generation past the one the last window
// drawing left (the windows' own writes count once, at its end), and starts
// a new era in which every window writes itself whole once. A window's text
// that runs past its own cells (a number wider than its field) starts a new
// era too, since it lands on a neighbour.
namespace kept_screen {

// The screen's generation as the last window drawing left it.
inline std::uint64_t LeftGeneration = ~std::uint64_t{0};
inline std::uint64_t Era = 1;
// The cells the windows write into; within a queued drawing, whether it
// wrote any.
inline platform::DrawTarget Target;
inline bool InQueue = false;
inline bool Wrote = false;

// A new era when something else wrote since the windows last drew.
inline void Look() {
  Target = platform::TakeDrawTarget();
  if (Target.Generation != LeftGeneration) {
    ++Era;
    LeftGeneration = Target.Generation;
  }
}

// At the start of a queued drawing, before its windows: the screen is
// looked at once for all of them.
inline void BeginQueue() {
  Look();
  InQueue = true;
  Wrote = false;
}

// At its end: what the windows wrote counts as one change of the screen.
inline void EndQueue() {
  InQueue = false;
  // A queued drawing that wrote nothing left the generation it found.
  if (Wrote) LeftGeneration = platform::CountScreenChange();
  Wrote = false;
}

// At the start of a window's draw: the era it draws in. A window drawn
// outside a queued drawing looks at the screen itself.
inline std::uint64_t BeginDraw() {
  if (!InQueue) Look();
  return Era;
}

// At its end, when it wrote anything; `beyond` when it wrote outside its
// own cells.
inline void EndDraw(bool beyond) {
  if (beyond) ++Era;
  if (InQueue) {
    Wrote = true;
    return;
  }
  LeftGeneration = platform::CountScreenChange();
}

// What a window last wrote and where; a draw may write only its changes
// when the screen still holds them.
struct Place {
  std::uint64_t Era = 0;
  int Column = -1, Row = -1;
  // Begins a draw at (column, row): whether the screen still holds what
  // this window last wrote there.
  bool StillShown(int column, int row) {
    const std::uint64_t era = BeginDraw();
    const bool shown = Era == era && Column == column && Row == row;
    Era = era;
    Column = column;
    Row = row;
    return shown;
  }
  // Whether the screen still holds what this window last wrote at
  // (column, row), without beginning a draw.
  bool Holds(int column, int row) { return BeginDraw() == Era && Column == column && Row == row; }
  // Ends the draw; `wrote` when it wrote anything.
  void Drawn(bool wrote, bool beyond) {
    if (!wrote) return;
    EndDraw(beyond);
    if (beyond) Era = 0;
  }
  void Forget() { Era = 0; }
};

}  // namespace kept_screen

template <int Width, int Height>
class WindowImage {
  static_assert(Height <= 32, "a row mask has 32 bits");

 public:
  static constexpr std::size_t kWidth = Width;
  static constexpr std::uint32_t kAllRows = Height == 32 ? ~0u : (1u << Height) - 1;

  // Row r from `text` in `attr`. `source` and `version` name the text (a
  // constant's own address, or a kept row and the count of its changes): a
  // row made from the same text in the same colours stays as it is. Gives
  // whether the row was made again.
  bool Row(int r, std::string_view text, std::uint8_t attr, const void* source, std::uint64_t version) {
    Made& made = made_[r];
    if (made.Source == source && made.Version == version && made.Attr == attr && source) return false;
    made = Made{source, version, attr};
    const std::uint32_t bit = 1u << r;
    if (text.size() > Width) {
      longer_[r] = text;
      longerRows_ |= bit;
    } else {
      longerRows_ &= ~bit;
    }
    Fill(r, 0, text, attr);
    return true;
  }
  // A row that stays the same: a frame line, a title.
  bool Row(int r, std::string_view text, std::uint8_t attr) { return Row(r, text, attr, text.data(), 0); }
  // `text` over row r from column c (a word in colours of its own, or the
  // new characters of a row's own text), kept until the row is next made
  // again.
  void Over(int r, int c, std::string_view text, std::uint8_t attr) { Fill(r, c, text, attr); }
  // Begins a draw at (column, row), before the rows are made: while the
  // screen still holds the whole window there, cells laid over a row (Laid)
  // go to the screen at once, and Draw writes only the rows made again.
  void Begin(int column, int row) {
    begun_ = true;
    shown_ = place_.StillShown(column, row);
    const platform::DrawTarget& target = kept_screen::Target;
    screen_ = shown_ && column >= 1 && row >= 1 && column + Width - 1 <= platform::kScreenColumns &&
                      row + Height - 1 <= target.Rows
                  ? target.Cells + (row - 1) * platform::kScreenColumns + (column - 1)
                  : nullptr;
  }
  // The cells of row r from column c, to be laid over in place as Over
  // lays a text; Laid then tells how many were.
  platform::Cell* CellsOver(int r, int c) { return cells_[r] + c; }
  void Laid(int r, int c, int count) {
    if (screen_) {
      std::memcpy(screen_ + r * platform::kScreenColumns + c, cells_[r] + c,
                  sizeof(platform::Cell) * static_cast<std::size_t>(count));
      laidOnScreen_ = true;
    } else {
      changed_ |= 1u << r;
    }
  }
  // The first `rows` rows moved up by `count` (a list that scrolled): each
  // keeps its cells and what it was made from, the rows left at the bottom
  // are made afresh, and all of them are written at the next draw. A row
  // wider than the window is made afresh, since its text is not kept here.
  void Scroll(int count, int rows) {
    const int kept = count < rows ? rows - count : 0;
    if (kept > 0) std::memmove(cells_[0], cells_[count], sizeof(cells_[0]) * static_cast<std::size_t>(kept));
    for (int r = 0; r < rows; ++r) {
      const int from = r + count;
      made_[r] = r < kept && !(longerRows_ & (1u << from)) ? made_[from] : Made{};
    }
    const std::uint32_t moved = rows >= 32 ? ~0u : (1u << rows) - 1;
    longerRows_ &= ~moved;
    changed_ |= moved;
  }
  // Writes the window with its top-left cell at (column, row). A text wider
  // than the window (a number with more digits than its field) is written
  // whole after it, as a row of text would be.
  void Draw(std::uint8_t column, std::uint8_t row) { Draw(column, row, kAllRows); }
  // Only the rows whose bits are set in `wanted` (at their own places below
  // (column, row)); the others are not written.
  void Draw(std::uint8_t column, std::uint8_t row, std::uint32_t wanted) {
    const bool shown = begun_ ? shown_ : place_.StillShown(column, row);
    const bool laid = laidOnScreen_;
    begun_ = laidOnScreen_ = false;
    screen_ = nullptr;
    std::uint32_t due = shown ? changed_ & wanted : wanted;
    changed_ &= ~due;
    const bool writes = due != 0;
    if (due != 0) {
      // The rows between two due ones are written too when they are wanted:
      // on a screen that still holds them that changes nothing, and one
      // write of the whole span costs less than a write per run.
      const int first = __builtin_ctz(due), last = 31 - __builtin_clz(due);
      const std::uint32_t span = (last == 31 ? ~0u : (1u << (last + 1)) - 1) & ~((1u << first) - 1);
      if ((span & wanted) == span) due = span;
    }
    while (due != 0) {
      const int first = __builtin_ctz(due);
      const std::uint32_t from = due >> first;
      const int count = from == ~0u ? 32 - first : __builtin_ctz(~from);
      platform::PutCellRect<Width>(kept_screen::Target, column, row + first, count, cells_[first]);
      due &= count + first >= 32 ? 0u : ~0u << (count + first);
    }
    const std::uint32_t longer = longerRows_ & wanted;
    if (longer != 0) {
      // Only these writes move the cursor: it goes back where it was.
      const int x = platform::WhereX(), y = platform::WhereY();
      for (std::uint32_t rest = longer; rest != 0; rest &= rest - 1) {
        const int r = __builtin_ctz(rest);
        platform::PutText(column, row + r, static_cast<std::uint8_t>(made_[r].Attr), longer_[r]);
      }
      platform::GotoXY(x, y);
    }
    place_.Drawn(writes || laid || longer != 0, longer != 0);
  }
  // Whether a draw at (column, row) would write nothing: the screen still
  // holds the window there and no row changed since.
  bool Current(int column, int row) { return changed_ == 0 && longerRows_ == 0 && place_.Holds(column, row); }
  // The window is no longer on the screen where it was drawn (another
  // window took its place): its next draw writes it whole.
  void Forget() { place_.Forget(); }

 private:
  struct Made {
    const void* Source = nullptr;
    std::uint64_t Version = 0;
    int Attr = -1;
  };

  void Fill(int r, int c, std::string_view text, std::uint8_t attr) {
    platform::TextToCells(cells_[r] + c, text.substr(0, static_cast<std::size_t>(Width - c)), attr);
    changed_ |= 1u << r;
  }

  platform::Cell cells_[Height][Width];
  Made made_[Height];
  std::string_view longer_[Height];
  std::uint32_t longerRows_ = 0;
  std::uint32_t changed_ = 0;
  kept_screen::Place place_;
  bool begun_ = false, shown_ = false, laidOnScreen_ = false;
  platform::Cell* screen_ = nullptr;
};

// What a window was last drawn from. A window whose rows follow from a few
// values alone asks before making them: drawn from the same values on a
// screen that still holds it, it would write nothing, and is left out whole.
template <typename Inputs>
struct DrawnFrom {
  bool Known = false;
  Inputs Last{};
  // Whether `inputs` are what `image` at (column, row) shows already; if
  // not, they are what it is about to be drawn from.
  template <typename Image>
  bool Same(const Inputs& inputs, Image& image, int column, int row) {
    if (Known && Last == inputs && image.Current(column, row)) return true;
    Last = inputs;
    Known = true;
    return false;
  }
};
