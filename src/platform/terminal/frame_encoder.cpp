// Frames as escape sequences: VGA colours at the terminal's colour depth,
// cursor moves only where a run of changed cells starts.
#include "platform/terminal/frame_encoder.h"

#include <algorithm>
#include <cstring>

#include "platform/terminal/code_page.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Colours

struct Rgb {
  int R, G, B;
};

constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The PC numbers colours blue-green-red, ANSI red-green-blue.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr Rgb Xterm256(int index) {
  if (index >= 232) {
    const int v = 8 + 10 * (index - 232);
    return {v, v, v};
  }
  constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return {levels[i / 36], levels[(i / 6) % 6], levels[i % 6]};
}

// Only 16..255 are candidates: the first sixteen follow the terminal's theme,
// while the cube and the grey ramp have fixed values.
constexpr int Nearest256(Rgb c) {
  int best = 16;
  int bestDistance = 1 << 30;
  for (int i = 16; i < 256; ++i) {
    const Rgb x = Xterm256(i);
    const int d = (x.R - c.R) * (x.R - c.R) + (x.G - c.G) * (x.G - c.G) + (x.B - c.B) * (x.B - c.B);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

struct Nearest256Table {
  int Index[16];
};

constexpr Nearest256Table MakeNearest256() {
  Nearest256Table table{};
  for (int i = 0; i < 16; ++i) table.Index[i] = Nearest256(kVga[i]);
  return table;
}

constexpr Nearest256Table kNearest256 = MakeNearest256();

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) out += digits[--n];
}

void AppendColour(std::string& out, ColourDepth depth, int colour, bool background) {
  switch (depth) {
    case ColourDepth::kTrueColour: {
      const Rgb& c = kVga[colour];
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, c.R);
      out += ';';
      AppendNumber(out, c.G);
      out += ';';
      AppendNumber(out, c.B);
      break;
    }
    case ColourDepth::k256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, kNearest256.Index[colour]);
      break;
    case ColourDepth::k16: {
      const int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      AppendNumber(out, base + kPcToAnsi[colour & 7]);
      break;
    }
  }
}

// The SGR that takes the terminal from `previous` (an attribute, or -1 when
// unknown) to `attr`, naming only what changes.
void AppendSgr(std::string& out, ColourDepth depth, std::uint8_t attr, int previous) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  out += "\x1b[";
  if (previous < 0) {
    out += "0;";
    AppendColour(out, depth, fg, false);
    out += ';';
    AppendColour(out, depth, bg, true);
    if (blink) out += ";5";
  } else {
    bool first = true;
    auto separate = [&] {
      if (!first) out += ';';
      first = false;
    };
    if (fg != (previous & 0x0F)) {
      separate();
      AppendColour(out, depth, fg, false);
    }
    if (bg != ((previous >> 4) & 0x07)) {
      separate();
      AppendColour(out, depth, bg, true);
    }
    if (blink != ((previous & 0x80) != 0)) {
      separate();
      out += blink ? "5" : "25";
    }
  }
  out += 'm';
}

}  // namespace

void AppendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  if (column != 1) {
    out += ';';
    AppendNumber(out, column);
  }
  out += 'H';
}

std::string FrameEncoder::Encode(std::span<const Cell> wanted, int rows, bool full) {
  std::string out;
  if (!valid_ || rows != shownRows_) full = true;
  const int visibleRows = std::min(rows, TerminalRows);
  const int visibleColumns = std::min(kScreenColumns, TerminalColumns);
  int attr = -1;                        // the terminal's colours are not known at the start of a frame
  int cursorRow = 0, cursorColumn = 0;  // 0: not known
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    cursorRow = 1;
    cursorColumn = 1;
  }
  for (int row = 0; row < visibleRows; ++row) {
    const Cell* want = wanted.data() + row * kScreenColumns;
    const Cell* have = shown_ + row * kScreenColumns;
    if (!full && std::memcmp(want, have, sizeof(Cell) * visibleColumns) == 0) continue;
    for (int column = 0; column < visibleColumns; ++column) {
      const Cell cell = want[column];
      if (!full && cell == have[column]) continue;
      if (cursorRow != row + 1 || cursorColumn != column + 1) AppendCursorTo(out, row + 1, column + 1);
      if (cell.Attr != attr) {
        AppendSgr(out, Depth, cell.Attr, attr);
        attr = cell.Attr;
      }
      out += Cp437ToUtf8(cell.Char);
      // Never assumed to wrap: a run on the next row is always placed anew.
      cursorRow = row + 1;
      cursorColumn = column + 2;
    }
  }
  std::memcpy(shown_, wanted.data(), sizeof(Cell) * static_cast<std::size_t>(rows) * kScreenColumns);
  shownRows_ = rows;
  valid_ = true;
  return out;
}

}  // namespace platform
