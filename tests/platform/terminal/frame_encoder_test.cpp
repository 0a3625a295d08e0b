#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/code_page.h"
#include "platform/terminal/console.h"
#include "platform/terminal/frame_encoder.h"
#include "platform/terminal/terminal.h"
#include "support/pty_harness.h"
#include "support/vt_screen.h"

namespace {

using platform::Cell;
using platform::ColourDepth;
using platform::FrameEncoder;

// A terminal emulator to play the frames into.
using Emulator = harness::VtScreen;
using harness::CodePoint;

bool SameColour(const VTermColor& shown, int pc) {
  if (!VTERM_COLOR_IS_RGB(&shown)) return false;
  const harness::Rgb want = harness::VgaColour(pc);
  return shown.rgb.red == want.R && shown.rgb.green == want.G && shown.rgb.blue == want.B;
}

// The emulator's visible cells equal the console's (truecolour frames);
// cells below or right of the console are blank.
::testing::AssertionResult ShowsTheConsole(const Emulator& term) {
  for (int row = 1; row <= term.Rows(); ++row) {
    for (int column = 1; column <= term.Columns(); ++column) {
      const VTermScreenCell got = term.At(column, row);
      const char32_t gotChar = got.chars[0] == 0 ? U' ' : got.chars[0];
      if (row > platform::ScreenRows() || column > platform::kScreenColumns) {
        if (gotChar != U' ')
          return ::testing::AssertionFailure() << "cell " << column << "," << row << " should be blank";
        continue;
      }
      const Cell want = platform::CellAt(column, row);
      const char32_t wantChar = CodePoint(platform::Cp437ToUtf8(want.Char));
      const bool blink = (want.Attr & 0x80) != 0;
      if (gotChar != wantChar || !SameColour(got.fg, want.Attr & 15) ||
          !SameColour(got.bg, (want.Attr >> 4) & 7) || bool(got.attrs.blink) != blink) {
        return ::testing::AssertionFailure()
               << "cell " << column << "," << row << ": wanted char U+" << std::hex << unsigned(wantChar)
               << " attr " << unsigned(want.Attr) << ", terminal shows U+" << unsigned(gotChar);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class FrameEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ConsoleInit(50); }
  static void Put(int column, int row, std::uint8_t attr, std::string_view text) {
    platform::GotoXY(column, row);
    platform::SetTextAttr(attr);
    platform::Write(text);
  }
  std::unique_ptr<FrameEncoder> encoder_ = std::make_unique<FrameEncoder>();
  std::string Encode(bool full = false) {
    return encoder_->Encode(platform::ScreenCells(), platform::ScreenRows(), full);
  }
};

// Random edits, clears, scrolls and mode switches; after every frame the
// emulator must show exactly the console. Catches cells the diff left stale.
TEST_F(FrameEncoderTest, EveryFrameLeavesTheTerminalShowingTheScreen) {
  Emulator term(50, 80);
  unsigned seed = 12345;
  auto next = [&](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int frame = 0; frame < 120; ++frame) {
    const unsigned what = next(20);
    if (what == 0) {
      platform::SetScreenMode(next(2) ? platform::kMode25Lines : platform::kMode50Lines);
    } else if (what == 1) {
      platform::SetTextAttr(static_cast<std::uint8_t>(next(256)));
      platform::ClearScreen();
    } else if (what == 2) {
      platform::GotoXY(1, platform::ScreenRows());
      platform::WriteLine("scrolled");
    }
    const unsigned writes = next(12);
    for (unsigned w = 0; w < writes; ++w) {
      std::string text(next(100) + 1, ' ');
      for (char& c : text) c = static_cast<char>(next(256));
      Put(static_cast<int>(next(80)) + 1, static_cast<int>(next(platform::ScreenRows())) + 1,
          static_cast<std::uint8_t>(next(256)), text);
    }
    term.Feed(Encode());
    ASSERT_TRUE(ShowsTheConsole(term)) << "after frame " << frame;
  }
  EXPECT_EQ(term.Scrolled(), 0);
}

// Printable characters in `bytes` outside escape sequences: the cells sent.
int CellsSent(const std::string& bytes) {
  int count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      ++i;  // '['
      while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7E)) ++i;
      ++i;
    } else if ((c & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

TEST_F(FrameEncoderTest, OnlyChangedCellsAreSentAndTheCursorMovesWhereARunStarts) {
  encoder_->Depth = ColourDepth::kTrueColour;
  const std::string first = Encode();
  EXPECT_EQ(CellsSent(first), 50 * 80);
  EXPECT_EQ(first.find("\x1b[0m\x1b[H\x1b[2J"), 0u);
  EXPECT_EQ(Encode(), "");  // nothing changed

  Put(10, 5, 0x1E, "AB");
  Put(40, 30, 0x1F, "C");
  Put(1, 7, 0x07, " ");  // written, but the terminal shows it already
  EXPECT_EQ(Encode(),
            "\x1b[5;10H\x1b[0;38;2;255;255;85;48;2;0;0;170mAB"
            "\x1b[30;40H\x1b[38;2;255;255;255mC");

  // A run that reaches the last column, then one at the start of the next
  // row: the cursor is placed again, as it does not wrap.
  Put(79, 8, 0x07, "xyz");
  EXPECT_EQ(Encode(), "\x1b[8;79H\x1b[0;38;2;170;170;170;48;2;0;0;0mxy\x1b[9Hz");

  EXPECT_EQ(CellsSent(Encode(true)), 50 * 80);
}

struct SgrCase {
  ColourDepth depth;
  std::uint8_t attr;
  const char* sgr;
};

// The colours of a frame of one attribute.
std::string FirstSgr(const std::string& bytes) {
  const std::size_t clear = bytes.find("\x1b[2J");
  const std::size_t start = bytes.find("\x1b[", clear + 4);
  const std::size_t end = bytes.find('m', start);
  return bytes.substr(start + 2, end - start - 2);
}

TEST_F(FrameEncoderTest, PcColoursInEachColourDepth) {
  const SgrCase cases[] = {
      // 16 colours: PC blue-green-red order becomes ANSI red-green-blue.
      {ColourDepth::k16, 0x07, "0;37;40"},
      {ColourDepth::k16, 0x14, "0;31;44"},    // red on blue
      {ColourDepth::k16, 0x36, "0;33;46"},    // brown on cyan
      {ColourDepth::k16, 0x25, "0;35;42"},    // magenta on green
      {ColourDepth::k16, 0x78, "0;90;47"},    // dark grey on light grey
      {ColourDepth::k16, 0x09, "0;94;40"},    // light blue
      {ColourDepth::k16, 0x0C, "0;91;40"},    // light red
      {ColourDepth::k16, 0x0B, "0;96;40"},    // light cyan
      {ColourDepth::k16, 0x0E, "0;93;40"},    // yellow
      {ColourDepth::k16, 0x8F, "0;97;40;5"},  // blinking white
      // 256 colours: the nearest entry of the fixed cube or grey ramp.
      {ColourDepth::k256, 0x07, "0;38;5;248;48;5;16"},
      {ColourDepth::k256, 0x61, "0;38;5;19;48;5;130"},  // 0000AA, AA5500
      {ColourDepth::k256, 0x0C, "0;38;5;203;48;5;16"},  // FF5555
      {ColourDepth::k256, 0x08, "0;38;5;240;48;5;16"},  // 555555
      {ColourDepth::k256, 0x0F, "0;38;5;231;48;5;16"},
      // Truecolour: the VGA palette itself.
      {ColourDepth::kTrueColour, 0x16, "0;38;2;170;85;0;48;2;0;0;170"},
      {ColourDepth::kTrueColour, 0xCD, "0;38;2;255;85;255;48;2;170;0;0;5"},
  };
  for (const SgrCase& c : cases) {
    platform::SetTextAttr(c.attr);
    platform::ClearScreen();
    FrameEncoder encoder;
    encoder.Depth = c.depth;
    const std::string bytes = encoder.Encode(platform::ScreenCells(), platform::ScreenRows(), true);
    EXPECT_EQ(FirstSgr(bytes), c.sgr) << "attr " << int(c.attr) << " depth " << int(c.depth);
    // One attribute, one colour change.
    EXPECT_EQ(bytes.find('m', bytes.find(c.sgr)), bytes.rfind('m')) << int(c.attr);
  }
}

TEST_F(FrameEncoderTest, AColourChangeNamesOnlyWhatChanges) {
  encoder_->Depth = ColourDepth::k16;
  Encode();
  Put(1, 2, 0x1E, "a");
  Put(2, 2, 0x1F, "b");  // foreground
  Put(3, 2, 0x9F, "c");  // blinking on
  Put(4, 2, 0x1F, "d");  // blinking off
  Put(5, 2, 0x4F, "e");  // background
  Put(6, 2, 0x4F, "f");  // nothing
  EXPECT_EQ(Encode(), "\x1b[2H\x1b[0;93;44ma\x1b[97mb\x1b[5mc\x1b[25md\x1b[41mef");
}

struct SizeCase {
  int terminalRows, terminalColumns, mode;
};

// A terminal smaller than the screen shows its top left corner, a larger one
// shows the screen in its top left; nothing wraps or scrolls, the last cell
// of an exactly fitting terminal included.
TEST_F(FrameEncoderTest, TheTerminalShowsWhatFitsAndNeverScrolls) {
  const SizeCase cases[] = {
      {20, 60, platform::kMode50Lines},  {25, 80, platform::kMode25Lines}, {50, 80, platform::kMode50Lines},
      {60, 100, platform::kMode50Lines}, {24, 80, platform::kMode25Lines}, {40, 79, platform::kMode25Lines},
  };
  for (const SizeCase& c : cases) {
    platform::SetScreenMode(c.mode);
    // The bottom-right cell holds a coloured blank that must be drawn.
    platform::SetTextAttr(0x1F);
    platform::ClearScreen();
    for (int row = 1; row <= platform::ScreenRows(); ++row) {
      // A full last row would scroll the console itself.
      std::string text(row == platform::ScreenRows() ? 79 : 80, ' ');
      for (std::size_t column = 0; column < text.size(); ++column)
        text[column] = static_cast<char>('A' + (row * 7 + static_cast<int>(column)) % 26);
      Put(1, row, static_cast<std::uint8_t>(row), text);
    }
    Emulator term(c.terminalRows, c.terminalColumns);
    FrameEncoder encoder;
    encoder.TerminalRows = c.terminalRows;
    encoder.TerminalColumns = c.terminalColumns;
    term.Feed(encoder.Encode(platform::ScreenCells(), platform::ScreenRows(), false));
    EXPECT_TRUE(ShowsTheConsole(term)) << c.terminalRows << "x" << c.terminalColumns;
    EXPECT_EQ(term.Scrolled(), 0) << c.terminalRows << "x" << c.terminalColumns;

    // Changes in column 80 and in the last row; a terminal that shows
    // neither gets nothing.
    Put(80, 1, 0x4E, "!");
    Put(5, platform::ScreenRows(), 0x4E, "!");
    const std::string bytes = encoder.Encode(platform::ScreenCells(), platform::ScreenRows(), false);
    const bool hidden = c.terminalColumns < 80 && c.terminalRows < platform::ScreenRows();
    EXPECT_EQ(bytes.empty(), hidden) << c.terminalRows << "x" << c.terminalColumns;
    term.Feed(bytes);
    EXPECT_TRUE(ShowsTheConsole(term)) << c.terminalRows << "x" << c.terminalColumns;
    EXPECT_EQ(term.Scrolled(), 0) << c.terminalRows << "x" << c.terminalColumns;
  }
}

TEST_F(FrameEncoderTest, ScreenAsTextDropsBlankRowsAtBothEndsAndTrailingBlanks) {
  EXPECT_EQ(platform::ScreenAsText(), "");
  Put(3, 4, 0x1F, "Total  ");
  Put(1, 6, 0x07, std::string("\xC9\xCD\xBB") + '\0' + "\xE1" + std::string(3, '\0'));
  Put(80, 9, 0x07, "x");
  EXPECT_EQ(platform::ScreenAsText(),
            "  Total\n\n\u2554\u2550\u2557 \u00DF\n\n\n" + std::string(79, ' ') + "x\n");
}

}  // namespace
