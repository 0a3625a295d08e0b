// A window's cells as its last redraw made them. A redraw makes again only
// the rows whose text or colours changed, then writes the whole window, frame
// lines included, in one call: a window redrawn before every read and write
// costs a few copies of its rows, not a write of every text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/terminal/console.h"

template <int Width, int Height>
class WindowImage {
 public:
  // Row r from `text` in `attr`. `source` and `version` name the text (a
  // constant's own address, or a kept row and the count of its changes): a
  // row made from the same text in the same colours stays as it is.
  void Row(int r, std::string_view text, std::uint8_t attr, const void* source, std::uint64_t version) {
    Made& made = made_[r];
    if (made.Source == source && made.Version == version && made.Attr == attr && source) return;
    made = Made{source, version, attr};
    longer_[r] = text.size() > Width ? text : std::string_view();
    Fill(r, 0, text, attr);
  }
  // A row that stays the same: a frame line, a title.
  void Row(int r, std::string_view text, std::uint8_t attr) { Row(r, text, attr, text.data(), 0); }
  // `text` over row r from column c (a word in colours of its own); the row
  // is made afresh at its next Row.
  void Over(int r, int c, std::string_view text, std::uint8_t attr) {
    Fill(r, c, text, attr);
    made_[r].Source = nullptr;
  }
  // Writes the window with its top-left cell at (column, row). A text wider
  // than the window (a number with more digits than its field) is written
  // whole after it, as a row of text would be.
  void Draw(std::uint8_t column, std::uint8_t row) const { Draw(column, row, 0, Height); }
  // Only `count` rows from row `from` (the window's rows `from` on, at their
  // own places below (column, row)).
  void Draw(std::uint8_t column, std::uint8_t row, int from, int count) const {
    platform::PutCellRect<Width>(column, row + from, count, cells_[from]);
    for (int r = from; r < from + count; ++r) {
      if (!longer_[r].empty())
        platform::PutText(column, row + r, static_cast<std::uint8_t>(made_[r].Attr), longer_[r]);
    }
  }

 private:
  struct Made {
    const void* Source = nullptr;
    std::uint64_t Version = 0;
    int Attr = -1;
  };

  void Fill(int r, int c, std::string_view text, std::uint8_t attr) {
    platform::TextToCells(cells_[r] + c, text.substr(0, static_cast<std::size_t>(Width - c)), attr);
  }

  platform::Cell cells_[Height][Width];
  Made made_[Height];
  std::string_view longer_[Height];
};
