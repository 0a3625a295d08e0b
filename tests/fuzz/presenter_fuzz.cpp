// The presenter's frame encoder on any sequence of screen changes: the input
// is a program of console operations (modes, clears, texts of any bytes at
// any position, line ends that scroll, colours, long runs) with frame ends
// and terminal resizes between them. Each frame is encoded as the presenter
// sends it and played into libvterm in process.
//
// What must hold after every frame: the terminal's grid equals the virtual
// screen where the two overlap (character through CP437, background, and
// foreground and blinking where the cell is not blank), in the colour form
// of the chosen depth; cells right of or below the screen are blank; and the
// terminal never scrolled.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "support/pty_harness.h"
#include "support/vt_screen.h"

namespace {

using harness::Rgb;
using platform::ColourDepth;

struct Size {
  int Columns;
  int Rows;
};
constexpr Size kSizes[] = {{80, 50}, {80, 25}, {60, 20}, {100, 60}, {80, 24}, {81, 51}, {1, 1}, {40, 10}};
constexpr ColourDepth kDepths[] = {ColourDepth::kTrueColour, ColourDepth::k256, ColourDepth::k16};

using Emulator = harness::VtScreen;
using harness::CodePoint;

bool Blank(char32_t c) { return c == U' ' || c == 0 || c == 0xA0; }

// Whether the terminal shows PC colour `pc` in the form `depth` sends it.
bool ShowsColour(const VTermColor& colour, int pc, ColourDepth depth) {
  if (depth == ColourDepth::kTrueColour) {
    const Rgb want = harness::VgaColour(pc);
    return VTERM_COLOR_IS_RGB(&colour) && colour.rgb.red == want.R && colour.rgb.green == want.G &&
           colour.rgb.blue == want.B;
  }
  return VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx == harness::ExpectedIndex(pc, depth);
}

[[noreturn]] void Fail(const char* what, int column, int row, int frame) {
  std::fprintf(stderr, "presenter: %s at column %d, row %d after frame %d (screen of %d rows)\n", what,
               column, row, frame, platform::ScreenRows());
  if (row >= 1 && row <= platform::ScreenRows() && column >= 1 && column <= platform::kScreenColumns) {
    const platform::Cell& cell = platform::CellAt(column, row);
    std::fprintf(stderr, "screen cell: char 0x%02X attr 0x%02X\n", cell.Char, cell.Attr);
  }
  std::abort();
}

void Compare(const Emulator& term, ColourDepth depth, int frame) {
  for (int row = 1; row <= term.Rows(); ++row) {
    for (int column = 1; column <= term.Columns(); ++column) {
      const VTermScreenCell got = term.At(column, row);
      const char32_t gotChar = got.chars[0] == 0 ? U' ' : static_cast<char32_t>(got.chars[0]);
      if (row > platform::ScreenRows() || column > platform::kScreenColumns) {
        if (!Blank(gotChar)) Fail("a cell off the screen is not blank", column, row, frame);
        continue;
      }
      const platform::Cell want = platform::CellAt(column, row);
      const char32_t wantChar = CodePoint(platform::Cp437ToUtf8(want.Char));
      if (gotChar != (wantChar == 0 ? U' ' : wantChar)) Fail("wrong character", column, row, frame);
      if (!ShowsColour(got.bg, (want.Attr >> 4) & 7, depth)) Fail("wrong background", column, row, frame);
      if (Blank(wantChar)) continue;
      if (!ShowsColour(got.fg, want.Attr & 15, depth)) Fail("wrong foreground", column, row, frame);
      if (bool(got.attrs.blink) != ((want.Attr & 0x80) != 0)) Fail("wrong blinking", column, row, frame);
      if (got.attrs.reverse) Fail("reverse video", column, row, frame);
    }
  }
  if (term.Scrolled() != 0) Fail("the terminal scrolled", 0, 0, frame);
}

// Reads the input a byte at a time; past its end everything reads as 0.
struct Reader {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
  bool More() const { return At < Size; }
  std::uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  std::string Text(std::size_t length) {
    length = std::min(length, Size - std::min(At, Size));
    std::string text(reinterpret_cast<const char*>(Data + At), length);
    At += length;
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t setup = in.Byte();
  const ColourDepth depth = kDepths[setup % 3];
  Size terminalSize = kSizes[(setup / 3) % 8];

  platform::ConsoleInit(terminalSize.Rows);
  auto term = std::make_unique<Emulator>(terminalSize.Rows, terminalSize.Columns);
  auto encoder = std::make_unique<platform::FrameEncoder>();
  encoder->Depth = depth;
  encoder->TerminalRows = terminalSize.Rows;
  encoder->TerminalColumns = terminalSize.Columns;

  int frame = 0;
  bool redraw = true;
  auto endFrame = [&](bool full) {
    // The frame as the presenter wraps it: synchronized update, cursor
    // hidden, autowrap off while the cells go out.
    std::string bytes = "\x1b[?2026h\x1b[?25l\x1b[?7l";
    bytes += encoder->Encode(platform::ScreenCells(), platform::ScreenRows(), full || redraw);
    bytes += "\x1b[?7h\x1b[?25h\x1b[?2026l";
    redraw = false;
    term->Feed(bytes);
    Compare(*term, depth, ++frame);
  };

  while (in.More() && frame < 64) {
    const std::uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
        platform::SetScreenMode(in.Byte() % 2 ? platform::kMode50Lines : platform::kMode25Lines);
        break;
      case 1:
        platform::SetTextAttr(in.Byte());
        platform::ClearScreen();
        break;
      case 2:
      case 3: {
        // Columns 0 and 81, and rows past the screen, are moves the console
        // ignores.
        const int column = in.Byte() % 82;
        const int row = in.Byte() % 52;
        platform::GotoXY(column, row);
        platform::SetTextAttr(in.Byte());
        const std::string text = in.Text(in.Byte() % 96);
        if (op % 8 == 2) {
          platform::Write(text);
        } else {
          platform::WriteLine(text);
        }
        break;
      }
      case 4:
        endFrame(in.Byte() % 2 == 1);
        break;
      case 5:
        // A new terminal size is told by SIGWINCH, which makes the next
        // frame a full one.
        terminalSize = kSizes[in.Byte() % 8];
        term->Resize(terminalSize.Rows, terminalSize.Columns);
        term->ForgetScrolls();  // the emulator's own, when it shrinks
        encoder->TerminalRows = terminalSize.Rows;
        encoder->TerminalColumns = terminalSize.Columns;
        redraw = true;
        break;
      case 6:
        platform::SetForeground(in.Byte() % 32);
        platform::SetBackground(in.Byte() % 16);
        break;
      case 7: {
        // A long run of one character: rows wrap and the screen scrolls.
        const std::uint8_t c = in.Byte();
        const std::size_t length = 80u * (in.Byte() % 64) + in.Byte() % 80;
        platform::Write(std::string(length, static_cast<char>(c)));
        break;
      }
    }
  }
  endFrame(false);
  return 0;
}
