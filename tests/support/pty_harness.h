// End-to-end harness: runs a program in a pseudo-terminal of a chosen size,
// feeds everything it writes into a terminal emulator (libvterm) of the same
// size, and lets a test read the decoded screen, send keys and signals, and
// wait for screens and for the exit. Rows and columns are 1-based, as the
// program's own GotoXY counts them.
//
// Colours are decoded as the terminal would show them:
//  - an RGB colour (SGR 38;2 / 48;2) as it stands;
//  - an indexed colour through this terminal's palette: the 16 base colours
//    are themed to the VGA colours in ANSI order (index 1 is AA0000 red, 4 is
//    0000AA blue, 9 is FF5555, ...), indices 16-231 are the usual 6x6x6 cube
//    (levels 00 5F 87 AF D7 FF) and 232-255 the grey ramp (08 to EE). libvterm
//    0.1.4 has its own cube (steps of 0x33), which no common terminal shows,
//    so the harness resolves indices itself;
//  - the terminal's default colours are deliberately not black and grey
//    (RunOptions), so output that leans on them instead of naming the colour
//    shows up as a wrong colour;
//  - reverse video swaps the two; bold does not brighten.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"

namespace harness {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  bool operator==(const Rgb&) const = default;
};
std::string ToHex(Rgb colour);  // "AA5500"

// The VGA colour of a PC colour number 0-15.
Rgb VgaColour(int pc);
// The colour the harness's terminal shows for a palette index 0-255.
Rgb PaletteColour(int index);
// The colour the terminal shows for PC colour `pc` when the presenter writes
// in `depth`: VGA itself in truecolour; in 256 colours the cube or grey entry
// (16-255) nearest to the VGA colour; in 16 colours the ANSI index of the PC
// colour (PC and ANSI orders differ: PC 1 is blue, ANSI 1 red), which this
// terminal's themed palette shows as the VGA colour again.
Rgb ShownColour(int pc, platform::ColourDepth depth);
// The palette index a presenter is expected to choose in 256/16 colours.
int ExpectedIndex(int pc, platform::ColourDepth depth);

// One decoded terminal cell.
struct TermCell {
  char32_t Char = U' ';  // a cell never written reads as a blank
  Rgb Fg, Bg;            // as shown
  int FgIndex = -1;      // palette index when the colour came as one, -1 for
  int BgIndex = -1;      // RGB, -2 for the terminal's default colour
  bool Blink = false;
};

enum class StdinFrom { kTerminal, kPipe, kFile, kNull };

struct RunOptions {
  std::string Program;
  std::vector<std::string> Args;  // without argv[0]
  int Columns = 80;
  int Rows = 25;
  // The child's whole environment, "NAME=value". Empty: a small clean one
  // (PATH, HOME, LANG=C.UTF-8) plus TERM and COLORTERM for `Depth`.
  std::vector<std::string> Environment;
  platform::ColourDepth Depth = platform::ColourDepth::kTrueColour;
  std::string WorkDir;  // empty: the test's own
  StdinFrom Stdin = StdinFrom::kTerminal;
  std::string StdinPath;  // for kFile
  // Run as this user (and group) when not -1; needs root. The program is
  // then started from ProgramForAnyUser's copy.
  int Uid = -1;
  int Gid = -1;
  Rgb DefaultFg{0xC8, 0xC0, 0xB0};
  Rgb DefaultBg{0x20, 0x18, 0x30};
};

// A copy of `program` that every user may start: in a fresh directory of
// mode 0755 under the first of /tmp, /var/tmp and /dev/shm that allows
// programs to run, made once per test process and removed at its end. A run
// as another user starts the copy, since the build tree may lie in a
// directory only its owner can enter (what mktemp -d makes). Gives `program`
// itself when no copy can be made; the start then fails and says why.
std::string ProgramForAnyUser(const std::string& program);

// TERM and COLORTERM that make a presenter choose `depth`.
std::vector<std::string> DepthEnvironment(platform::ColourDepth depth);

struct ExitStatus {
  bool Exited = false;     // ended by exit(): Code holds the code
  bool Signalled = false;  // ended by a signal: Signal holds it
  bool TimedOut = false;   // still running at the deadline (then killed)
  int Code = -1;
  int Signal = 0;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

class PtyProcess {
 public:
  explicit PtyProcess(RunOptions options);
  ~PtyProcess();  // kills a child still running and reaps it
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // False when the pty could not be had or the program could not be started;
  // StartError says why.
  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return startError_; }
  pid_t Pid() const { return pid_; }

  // Bytes as the terminal's keyboard sends them ("\x1b[B" is Down).
  void SendKeys(std::string_view bytes);
  // For StdinFrom::kPipe.
  void WriteStdin(std::string_view bytes);
  void CloseStdin();

  // Reads the output that arrives within `wait` (0: only what is there).
  void Pump(Millis wait = Millis(0));
  // Reads output until `done` holds or the timeout passes (or the child has
  // ended and its output is drained); returns whether `done` held.
  bool WaitFor(const std::function<bool()>& done, Millis timeout = 10s);
  // Row `row` contains `text` (UTF-8).
  bool WaitForText(int row, std::string_view text, Millis timeout = 10s);
  // Waits for the child to end, reading its output to the last byte. At the
  // deadline the child is killed and the status says TimedOut.
  ExitStatus WaitExit(Millis timeout = 20s);
  bool Running() const { return pid_ > 0 && !reaped_; }

  void Signal(int signal);
  void Resize(int columns, int rows);

  // Row text as UTF-8, trailing blanks dropped.
  std::string RowText(int row) const;
  TermCell Cell(int column, int row) const;
  int CursorColumn() const;
  int CursorRow() const;
  int Columns() const { return options_.Columns; }
  int Rows() const { return options_.Rows; }

  std::uint64_t BytesReceived() const { return bytesReceived_; }
  // Everything the child wrote, byte for byte (for a failure message or a
  // check of the escape sequences themselves).
  const std::string& Output() const { return output_; }
  // Rows pushed off the top into the scrollback so far.
  int ScrolledRows() const { return scrolledRows_; }
  // Whether the child ever switched to the alternate screen.
  bool UsedAlternateScreen() const { return altScreenUsed_; }
  bool OnAlternateScreen() const { return altScreenOn_; }
  // Every window title the child set (OSC 0 or 2), in order, as UTF-8. The
  // emulator keeps no title stack; its push and pop are in Output().
  const std::vector<std::string>& Titles() const { return titles_; }

  // Processor time of the child in seconds: from /proc while it runs, from
  // wait4 once it has ended.
  double CpuSeconds() const;

  // The whole screen as text rows, for failure messages.
  std::string ScreenText() const;

 private:
  struct Terminal;
  void Start();
  void ReadAvailable();
  void Feed(const char* bytes, std::size_t length);
  bool TryReap(bool block);
  void Kill();

  RunOptions options_;
  std::unique_ptr<Terminal> terminal_;
  pid_t pid_ = -1;
  int master_ = -1;
  int stdinPipe_ = -1;
  bool reaped_ = false;
  bool masterClosed_ = false;
  ExitStatus status_;
  double cpuAtExit_ = 0;
  std::string startError_;
  std::uint64_t bytesReceived_ = 0;
  std::string output_;
  std::string pending_;  // the start of a UTF-8 character still to come
  int scrolledRows_ = 0;
  bool altScreenUsed_ = false;
  bool altScreenOn_ = false;
  std::vector<std::string> titles_;

  friend struct TerminalCallbacks;
};

// A program's screen as it should look: rows * 80 cells of CP437 and PC
// attributes, and the cursor (1-based).
struct ExpectedScreen {
  int Rows = 25;
  std::vector<platform::Cell> Cells;
  int CursorColumn = 1;
  int CursorRow = 1;
  const platform::Cell& At(int column, int row) const {
    return Cells[(row - 1) * platform::kScreenColumns + (column - 1)];
  }
};

// The dump a test program writes of its virtual screen: a line
// "screen <rows> <cursor column> <cursor row>", then one line per row of 80
// cells, each four hex digits, character then attribute.
bool ParseScreenDump(std::string_view text, ExpectedScreen& screen);
bool ReadScreenDump(const std::string& path, ExpectedScreen& screen);

// Compares the cells of `expected` that fit on the terminal with what it
// shows: character (CP437 through platform::Cp437ToUtf8), blink, background,
// and foreground unless the cell is blank (a blank's foreground is not seen).
// With `blankBelow`, terminal rows below the expected screen and columns
// right of it must be blank.
// A failure names the first differing cell.
::testing::AssertionResult ScreenMatches(const PtyProcess& terminal, const ExpectedScreen& expected,
                                         platform::ColourDepth depth, bool blankBelow = true);

// The text of a cell for messages: the character and its code point.
std::string DescribeChar(char32_t c);
std::string ToUtf8(char32_t c);

}  // namespace harness
