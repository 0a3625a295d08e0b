// The terminal presenter. The virtual console is the truth; this file mirrors
// it onto the terminal's normal screen and gives the terminal back at the end.
//
// Frame pacing: the console calls FrameHook after every change, up to a few
// hundred times per copied block, so the hook only tests one flag. The flag is
// raised by a one-shot SIGALRM timer armed for 1/30 s after each frame: first
// to "due", and one more interval later to "overdue" (the handler re-arms the
// timer and does nothing else). A due frame waits for the next point where a
// window has been drawn whole (TerminalTick, called after each window redraw
// and at key polls), so the terminal never shows half a window; an overdue
// one goes out at the next change whatever it is, so nothing lags by more
// than two intervals plus the time to the next screen change. The handlers
// use SA_RESTART, so file reads and writes are not disturbed; poll() is, and
// the keyboard loops.
//
// Window title: a registered source is asked once per frame sent and the
// OSC goes out only when the text changed. The terminal's title is pushed on
// its stack (CSI 22;0 t) before the first one and popped (CSI 23;0 t) on
// every way out, the signal handlers' prebuilt restore included.
//
// Terminal edges: a frame switches autowrap off and puts the cursor back after
// any cell in the last column, so writing the bottom-right cell never scrolls
// and a terminal smaller than the screen just shows what fits.
#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/break.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/program_exit.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Code page 437

constexpr char32_t kCp437[256] = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

struct Utf8Char {
  char Bytes[4] = {};
  std::uint8_t Length = 0;
};

struct Utf8Table {
  Utf8Char Chars[256];
};

constexpr Utf8Table MakeUtf8Table() {
  Utf8Table table;
  for (int i = 0; i < 256; ++i) {
    const char32_t c = kCp437[i];
    Utf8Char& out = table.Chars[i];
    if (c < 0x80) {
      out.Bytes[0] = static_cast<char>(c);
      out.Length = 1;
    } else if (c < 0x800) {
      out.Bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      out.Bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      out.Length = 2;
    } else {
      out.Bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      out.Bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out.Bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      out.Length = 3;
    }
  }
  return table;
}

constexpr Utf8Table kUtf8 = MakeUtf8Table();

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

void AppendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  if (column != 1) {
    out += ';';
    AppendNumber(out, column);
  }
  out += 'H';
}

// ---------------------------------------------------------------------------
// The presenter and the terminal's state

// Every one of these is touched by a signal handler.
// 0: a frame was sent less than an interval ago; due: the next whole-window
// point sends one; overdue: the next change does.
constexpr sig_atomic_t kFrameDue = 1;
constexpr sig_atomic_t kFrameOverdue = 2;
volatile sig_atomic_t g_frameDue = kFrameOverdue;
volatile sig_atomic_t g_redrawAll = 1;
// What a handler has to give back: the presenter's screen state, the modes.
volatile sig_atomic_t g_presenting = 0;
volatile sig_atomic_t g_inRaw = 0;
// Set when a stop (Ctrl-Z) gave the shell its own title back, so the next
// frame pushes it and sends the program's title again.
volatile sig_atomic_t g_titleLost = 0;

constexpr long kFrameMicros = 33333;

constexpr std::string_view kPushTitle = "\x1b[22;0t";
constexpr std::string_view kPopTitle = "\x1b[23;0t";

// What a signal handler writes to give the terminal back: cancel any escape
// sequence cut short, end the frame, default colours, autowrap and cursor on,
// the cursor to a fresh line below the last frame's cursor. Two copies, so a
// handler never reads one that is being rebuilt.
struct RestoreBytes {
  char Bytes[2][96];
  int Length[2] = {0, 0};
  volatile sig_atomic_t Current = 0;
};

struct TerminalState {
  bool Started = false;
  bool Finished = false;
  bool Presenting = false;  // frames go to OutFd
  bool OutIsTerminal = false;
  bool TextAtExit = false;  // standard output is not a terminal
  int OutFd = 1;
  bool InRaw = false;       // standard input was put into raw mode
  termios SavedModes{};
  termios RawModes{};
  FrameEncoder Encoder;
  std::uint64_t SentGeneration = 0;
  int SentX = 0;
  int SentY = 0;
  std::string Frame;
  PresenterCounters Counters;
  RestoreBytes Restore;
  TitleSource Titles = nullptr;
  bool TitlePushed = false;  // the terminal's own title is on its stack
  std::string Title;         // the title last sent, as UTF-8
  std::string TitleAsked;    // what the source gave this frame
  std::string TitleText;
};

TerminalState terminal;

void StopFrameTimer() {
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

void StartFrameTimer() {
  itimerval once{};
  once.it_value.tv_usec = kFrameMicros;
  setitimer(ITIMER_REAL, &once, nullptr);
}

// Sends all of `data`; gives up on a terminal that has gone away.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

void QueryTerminalSize() {
  if (!terminal.OutIsTerminal) return;
  winsize size{};
  if (ioctl(terminal.OutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    terminal.Encoder.TerminalRows = size.ws_row;
    terminal.Encoder.TerminalColumns = size.ws_col;
  }
}

// The visible cell the terminal cursor goes to for the virtual cursor.
void CursorCell(int& row, int& column) {
  row = std::min(WhereY(), terminal.Encoder.TerminalRows);
  column = std::min(WhereX(), terminal.Encoder.TerminalColumns);
}

void RebuildRestoreBytes() {
  const int next = 1 - terminal.Restore.Current;
  std::string bytes = "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
  if (terminal.TitlePushed) bytes += kPopTitle;
  int row = 0, column = 0;
  CursorCell(row, column);
  AppendCursorTo(bytes, row, column);
  if (column != 1) bytes += "\r\n";
  const std::size_t length = std::min(bytes.size(), sizeof terminal.Restore.Bytes[0]);
  std::memcpy(terminal.Restore.Bytes[next], bytes.data(), length);
  terminal.Restore.Length[next] = static_cast<int>(length);
  terminal.Restore.Current = next;
}

void StopPresenting();

// Adds the title to the frame when the source has one that differs from the
// title shown; says whether it did.
bool AppendTitle(std::string& frame) {
  if (g_titleLost) {
    g_titleLost = 0;
    terminal.TitlePushed = false;
    terminal.Title.clear();
  }
  if (!terminal.Titles) return false;
  std::string& asked = terminal.TitleAsked;
  asked.clear();
  if (!terminal.Titles(asked)) return false;
  // Through the code page, so no byte of a name can end the sequence early.
  std::string& text = terminal.TitleText;
  text.clear();
  for (const char c : asked) text += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  if (terminal.TitlePushed && text == terminal.Title) return false;
  if (!terminal.TitlePushed) {
    frame += kPushTitle;
    terminal.TitlePushed = true;
  }
  frame += "\x1b]0;";
  frame += text;
  frame += "\x1b\\";
  terminal.Title.swap(text);
  return true;
}

void SendFrame() {
  g_frameDue = 0;
  bool full = false;
  if (g_redrawAll) {
    g_redrawAll = 0;
    QueryTerminalSize();
    full = true;
  }
  std::string& frame = terminal.Frame;
  frame.assign("\x1b[?2026h\x1b[?25l\x1b[?7l");
  const std::size_t header = frame.size();
  frame += terminal.Encoder.Encode(ScreenCells(), ScreenRows(), full);
  const bool cellsSent = frame.size() > header;
  const bool titleSent = AppendTitle(frame);
  if (cellsSent || titleSent || WhereX() != terminal.SentX || WhereY() != terminal.SentY) {
    int row = 0, column = 0;
    CursorCell(row, column);
    AppendCursorTo(frame, row, column);
    frame += "\x1b[?7h\x1b[?25h\x1b[?2026l";
    // Ready before the first byte goes out: a signal that ends the program
    // once the terminal shows this frame must put the cursor below it, not
    // below the frame before.
    RebuildRestoreBytes();
    if (!WriteAll(terminal.OutFd, frame.data(), frame.size())) {
      StopPresenting();
      return;
    }
    ++terminal.Counters.Frames;
    terminal.Counters.Bytes += frame.size();
    terminal.SentX = WhereX();
    terminal.SentY = WhereY();
  }
  terminal.SentGeneration = ScreenGeneration();
  // Also after a look that found nothing to send: the look itself is what
  // the cap limits.
  StartFrameTimer();
}

bool FrameOutstanding() {
  return g_redrawAll || ScreenGeneration() != terminal.SentGeneration || WhereX() != terminal.SentX ||
         WhereY() != terminal.SentY;
}

void FrameHook() {
  if (g_frameDue >= kFrameOverdue) SendFrame();
}

// ---------------------------------------------------------------------------
// Signals

void OnFrameTimer(int) {
  if (g_frameDue == 0) {
    const int savedErrno = errno;
    g_frameDue = kFrameDue;
    StartFrameTimer();
    errno = savedErrno;
  } else {
    g_frameDue = kFrameOverdue;
  }
}

void OnBreak(int) { g_BreakPending = 1; }

void OnResize(int) {
  g_redrawAll = 1;
  g_frameDue = kFrameOverdue;
}

// Async-signal-safe: prebuilt bytes, write and tcsetattr only.
void RestoreFromSignal() {
  if (g_presenting) {
    const int current = terminal.Restore.Current;
    const char* bytes = terminal.Restore.Bytes[current];
    int length = terminal.Restore.Length[current];
    while (length > 0) {
      const ssize_t n = write(terminal.OutFd, bytes, static_cast<std::size_t>(length));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes += n;
      length -= static_cast<int>(n);
    }
  }
  if (g_inRaw) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal.SavedModes);
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// SIGTERM, SIGHUP: give the terminal back, then die of the signal as if it
// had not been caught (the pending signal is delivered on return).
void OnTerminate(int signal) {
  const int savedErrno = errno;
  RestoreFromSignal();
  std::signal(signal, SIG_DFL);
  raise(signal);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  // The shell may have changed the modes while the program was stopped.
  if (g_inRaw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.RawModes);
  g_redrawAll = 1;
  g_frameDue = kFrameOverdue;
  errno = savedErrno;
}

// Ctrl-Z: the shell gets a usable terminal while the program is stopped.
void OnSuspend(int) {
  const int savedErrno = errno;
  RestoreFromSignal();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  raise(SIGTSTP);  // stops here until continued
  g_titleLost = 1;
  InstallHandler(SIGTSTP, OnSuspend);
  OnContinue(SIGCONT);
  errno = savedErrno;
}

ColourDepth DepthFromEnvironment() {
  const char* colourTerm = std::getenv("COLORTERM");
  if (colourTerm) {
    const std::string_view value = colourTerm;
    if (value == "truecolor" || value == "24bit") return ColourDepth::kTrueColour;
  }
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term).find("256color") != std::string_view::npos) return ColourDepth::k256;
  return ColourDepth::k16;
}

void StartPresenting(int fd, int rows, int columns, ColourDepth depth) {
  terminal.OutFd = fd;
  terminal.Encoder = FrameEncoder{};
  terminal.Encoder.Depth = depth;
  terminal.Encoder.TerminalRows = rows;
  terminal.Encoder.TerminalColumns = columns;
  terminal.SentGeneration = ScreenGeneration() - 1;
  terminal.SentX = 0;
  terminal.SentY = 0;
  terminal.Counters = {};
  terminal.TitlePushed = false;
  terminal.Title.clear();
  terminal.Presenting = true;
  g_presenting = 1;
  g_redrawAll = 1;
  g_frameDue = kFrameOverdue;
  RebuildRestoreBytes();
  InstallHandler(SIGALRM, OnFrameTimer);
  SetConsoleHook(FrameHook);
}

void StopPresenting() {
  SetConsoleHook(nullptr);
  StopFrameTimer();
  terminal.Presenting = false;
  g_presenting = 0;
}

void ExitHookForTerminal(int) { TerminalRestore(); }

void RestoreAtExit() { TerminalRestore(); }

}  // namespace

// ---------------------------------------------------------------------------

std::string_view Cp437ToUtf8(std::uint8_t byte) {
  const Utf8Char& c = kUtf8.Chars[byte];
  return std::string_view(c.Bytes, c.Length);
}

std::string FrameEncoder::Encode(std::span<const Cell> wanted, int rows, bool full) {
  std::string out;
  if (!valid_ || rows != shownRows_) full = true;
  const int visibleRows = std::min(rows, TerminalRows);
  const int visibleColumns = std::min(kScreenColumns, TerminalColumns);
  int attr = -1;  // the terminal's colours are not known at the start of a frame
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

std::string ScreenAsText() {
  std::string text;
  std::string pendingRows;  // blank rows, kept only when text follows them
  const int rows = ScreenRows();
  for (int row = 1; row <= rows; ++row) {
    int last = 0;
    for (int column = kScreenColumns; column >= 1; --column) {
      const std::uint8_t c = CellAt(column, row).Char;
      if (c != ' ' && c != 0) {
        last = column;
        break;
      }
    }
    if (last == 0) {
      if (!text.empty()) pendingRows += '\n';
      continue;
    }
    text += pendingRows;
    pendingRows.clear();
    for (int column = 1; column <= last; ++column) text += Cp437ToUtf8(CellAt(column, row).Char);
    text += '\n';
  }
  return text;
}

void TerminalStartup() {
  if (terminal.Started) return;
  terminal.Started = true;
  terminal.OutIsTerminal = isatty(STDOUT_FILENO) == 1;
  const bool inIsTerminal = isatty(STDIN_FILENO) == 1;

  int rows = 50, columns = kScreenColumns;
  if (terminal.OutIsTerminal) {
    rows = 24;  // a terminal that tells no size: the classic 24 rows
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      columns = size.ws_col;
    }
  }
  ConsoleInit(rows);

  if (inIsTerminal && tcgetattr(STDIN_FILENO, &terminal.SavedModes) == 0) {
    terminal.RawModes = terminal.SavedModes;
    // No echo, no line editing, no flow control, CR left as CR; ISIG stays
    // so Ctrl-C is SIGINT. Reads return at once with what there is.
    terminal.RawModes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
    terminal.RawModes.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    terminal.RawModes.c_cc[VMIN] = 0;
    terminal.RawModes.c_cc[VTIME] = 0;
    terminal.InRaw = tcsetattr(STDIN_FILENO, TCSANOW, &terminal.RawModes) == 0;
    g_inRaw = terminal.InRaw;
  }
  KeyboardAttach(STDIN_FILENO, inIsTerminal);

  InstallHandler(SIGINT, OnBreak);
  InstallHandler(SIGTERM, OnTerminate);
  InstallHandler(SIGHUP, OnTerminate);
  std::signal(SIGXFSZ, SIG_IGN);  // an over-limit write fails instead
  if (terminal.OutIsTerminal) {
    StartPresenting(STDOUT_FILENO, rows, columns, DepthFromEnvironment());
    InstallHandler(SIGWINCH, OnResize);
    InstallHandler(SIGCONT, OnContinue);
    InstallHandler(SIGTSTP, OnSuspend);
  } else {
    terminal.TextAtExit = true;
    // A log reader that has gone away must not kill a copy half done.
    std::signal(SIGPIPE, SIG_IGN);
    EnableLog();
  }
  SetExitHook(ExitHookForTerminal);
  std::atexit(RestoreAtExit);
}

void TerminalFlush() {
  if (terminal.Presenting && FrameOutstanding()) SendFrame();
}

void TerminalTick() {
  if (terminal.Presenting && g_frameDue && FrameOutstanding()) SendFrame();
}

void TerminalRestore() {
  if (!terminal.Started || terminal.Finished) return;
  if (terminal.Presenting) {
    TerminalFlush();
    StopPresenting();
    // The screen stays; the shell's prompt comes on a fresh line below the
    // cursor.
    std::string bytes = "\x1b[0m\x1b[?25h";
    if (terminal.TitlePushed) bytes += kPopTitle;
    terminal.TitlePushed = false;
    int row = 0, column = 0;
    CursorCell(row, column);
    if (column != 1) bytes += "\r\n";
    WriteAll(terminal.OutFd, bytes.data(), bytes.size());
  } else if (terminal.TextAtExit) {
    // A reader that has gone away must not turn the exit code into SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string text = ScreenAsText();
    WriteAll(STDOUT_FILENO, text.data(), text.size());
  }
  terminal.Finished = true;
  g_inRaw = 0;
  if (terminal.InRaw) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal.SavedModes);
  terminal.InRaw = false;
}

void PresenterAttach(int fd, int rows, int columns, ColourDepth depth) {
  terminal.OutIsTerminal = isatty(fd) == 1;
  StartPresenting(fd, rows, columns, depth);
}

void PresenterDetach() { StopPresenting(); }

PresenterCounters PresenterStats() { return terminal.Counters; }

void SetTitleSource(TitleSource source) { terminal.Titles = source; }

}  // namespace platform
