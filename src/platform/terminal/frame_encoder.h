// The frame encoder: the bytes that take a terminal from the cells it shows
// to the cells wanted, naming only the cells, the cursor moves and the
// colours that change. Pure: the presenter writes what it returns.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/terminal/console.h"

namespace platform {

enum class ColourDepth { kTrueColour, k256, k16 };

// Used by the presenter and by tests: the bytes that turn a terminal showing
// `shown` into one showing `wanted` (both rows*80 cells); `shown` is updated.
// A full redraw when `full` is set.
struct FrameEncoder {
  ColourDepth Depth = ColourDepth::kTrueColour;
  int TerminalRows = 50;
  int TerminalColumns = 80;
  std::string Encode(std::span<const Cell> wanted, int rows, bool full);

 private:
  Cell shown_[kMaxScreenRows * kScreenColumns];
  bool valid_ = false;
  int shownRows_ = 0;
};

// The cursor to (row, column), 1-based; the column left out when it is 1.
void AppendCursorTo(std::string& out, int row, int column);

}  // namespace platform
