// The terminal presenter. The virtual console is the truth; this file mirrors
// it onto the terminal's normal screen and gives the terminal back at the end.
//
// The presenter's thread. The program's flow (the drawer) holds the console
// while it works and leaves it, whole, around every call that may block and,
// when the presenter asks, between two windows (console.h). The thread wakes
// when the screen has changed, at most once an interval (1/30 s): it takes the
// console as soon as the drawer has left it, copies the cells, the cursor and
// the window title (a few kilobytes), gives the console back, and only then
// encodes the frame (the cells that differ) and writes it. So a frame shows
// whole windows, and it goes out within an interval of the change also while
// the drawer sits for seconds in a read or a write. An idle program sleeps in
// poll: nothing wakes the thread until the screen changes.
//
// Signals. Ctrl-C, the end and stop signals, resizes and continues are blocked
// in both threads and read by the presenter's thread from a signalfd, so no
// handler runs in the middle of a frame and a drawer stuck in a call is no
// hindrance: Ctrl-C while the drawer waits in a call ends the program from
// this thread, as soon as the drawer is away from the console. Faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) strike the thread that caused
// them; their handler gives the terminal back from prebuilt bytes and dies of
// the same signal.
//
// Window title: a registered source is asked at each look (under the console's
// lock, so it reads the program's records as the screen shows them) and the
// OSC goes out only when the text changed. The terminal's title is pushed on
// its stack (CSI 22;0 t) before the first one and popped (CSI 23;0 t) on
// every way out, the prebuilt restore included.
//
// Terminal edges: a frame switches autowrap off and puts the cursor back after
// any cell in the last column, so writing the bottom-right cell never scrolls
// and a terminal smaller than the screen just shows what fits.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/system/break.h"
#include "platform/system/heap.h"
#include "platform/system/log.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/keyboard.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Code page 437

constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8',
    U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C', U'\u25BA', U'\u25C4',
    U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192',
    U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC', U' ',      U'!',      U'"',      U'#',
    U'$',      U'%',      U'&',      U'\'',     U'(',      U')',      U'*',      U'+',      U',',
    U'-',      U'.',      U'/',      U'0',      U'1',      U'2',      U'3',      U'4',      U'5',
    U'6',      U'7',      U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',
    U'?',      U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',      U'P',
    U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',      U'X',      U'Y',
    U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',      U'`',      U'a',      U'b',
    U'c',      U'd',      U'e',      U'f',      U'g',      U'h',      U'i',      U'j',      U'k',
    U'l',      U'm',      U'n',      U'o',      U'p',      U'q',      U'r',      U's',      U't',
    U'u',      U'v',      U'w',      U'x',      U'y',      U'z',      U'{',      U'|',      U'}',
    U'~',      U'\u2302', U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5',
    U'\u00E7', U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9', U'\u00FF',
    U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192', U'\u00E1', U'\u00ED',
    U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA', U'\u00BF', U'\u2310', U'\u00AC',
    U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB', U'\u2591', U'\u2592', U'\u2593', U'\u2502',
    U'\u2524', U'\u2561', U'\u2562', U'\u2556', U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D',
    U'\u255C', U'\u255B', U'\u2510', U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C',
    U'\u255E', U'\u255F', U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C',
    U'\u2567', U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580', U'\u03B1',
    U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4', U'\u03A6', U'\u0398',
    U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229', U'\u2261', U'\u00B1', U'\u2265',
    U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248', U'\u00B0', U'\u2219', U'\u00B7', U'\u221A',
    U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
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
// The terminal's state

constexpr std::int64_t kFrameNanos = 33'333'333;

constexpr std::string_view kPushTitle = "\x1b[22;0t";
constexpr std::string_view kPopTitle = "\x1b[23;0t";

// What a fault handler (or a signal the thread answers) writes to give the
// terminal back: cancel any escape sequence cut short, end the frame, default
// colours, autowrap and cursor on, the title popped, the cursor to a fresh
// line below the last frame's cursor. Two copies, so a handler never reads
// one that is being rebuilt.
struct RestoreBytes {
  char Bytes[2][96];
  int Length[2] = {0, 0};
  std::atomic<int> Current{0};
};

// Frames go to the terminal's descriptor; read by both threads and the
// fault handlers.
std::atomic<int> g_presenting{0};
std::atomic<int> g_inRaw{0};
// A fault handler is giving the terminal back: no more frame bytes.
std::atomic<int> g_dying{0};
// The thread (its id) writing a frame now, 0 when none.
std::atomic<pid_t> g_writer{0};
// The program is ending: the exit's own last frame is the last one.
std::atomic<int> g_finished{0};

struct TerminalState {
  bool Started = false;
  bool Finished = false;
  bool OutIsTerminal = false;
  bool TextAtExit = false;  // standard output is not a terminal
  int OutFd = 1;
  bool InRaw = false;  // standard input was put into raw mode
  termios SavedModes{};
  termios RawModes{};
  TitleSource Titles = nullptr;  // under the console's lock
  RestoreBytes Restore;
  // Under the presenter's Output lock:
  FrameEncoder Encoder;
  bool RedrawAll = true;
  bool TitleLost = false;    // a stop gave the shell its own title back
  bool TitlePushed = false;  // the terminal's own title is on its stack
  std::uint64_t SentSeq = 0;
  int SentX = 0;
  int SentY = 0;
  std::string Frame;
  std::string Title;  // the title last sent, as UTF-8
  std::string TitleText;
  PresenterCounters Counters;
};

TerminalState terminal;

// What the thread copies from the console at a look.
struct Snapshot {
  Cell Cells[kMaxScreenRows * kScreenColumns];
  int Rows = 25;
  int CursorX = 1;
  int CursorY = 1;
  bool HasTitle = false;
  std::string Title;  // CP437, as the source gave it
  std::uint64_t Seq = 0;
};

constexpr std::size_t kThreadStack = 1024 * 1024;
constexpr std::size_t kAltStack = 64 * 1024;

// The presenter's thread and what it shares with the drawer. Made once and
// never destroyed: the thread may still wait on its locks while the process
// ends.
struct Presenter {
  pthread_t Thread{};
  bool Running = false;
  int WakeFd = -1;    // eventfd: the drawer's "the screen changed", a stop
  int SignalFd = -1;  // the signals the thread answers (the program's own run)
  std::mutex Output;  // the encoder, the descriptor, what was sent
  // Under the console's lock:
  bool Sleeping = false;
  std::uint64_t NextSeq = 1;
  std::atomic<bool> Stop{false};
  // The thread's own:
  Snapshot Shot;
  char AltStack[kAltStack];
};

Presenter* g_presenter = nullptr;

// The Output lock within `limit`, for the ways out: a frame stuck on a
// terminal that reads nothing must not keep the program from ending.
bool LockOutputWithin(Presenter& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!p.Output.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// The signals the thread reads; blocked in every thread.
sigset_t AnsweredSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCONT, SIGTSTP})
    sigaddset(&set, signal);
  return set;
}

std::int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

pid_t ThisThread() { return gettid(); }

// Sends all of `data`; gives up on a terminal that has gone away, and on
// one that a fault handler is giving back.
bool WriteAll(int fd, const char* data, std::size_t size) {
  g_writer.store(ThisThread());
  bool ok = true;
  while (size > 0) {
    if (g_dying.load()) {
      ok = false;
      break;
    }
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
      ok = false;
      break;
    }
  }
  g_writer.store(0);
  return ok;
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
void CursorCell(int x, int y, int& row, int& column) {
  row = std::min(y, terminal.Encoder.TerminalRows);
  column = std::min(x, terminal.Encoder.TerminalColumns);
}

void RebuildRestoreBytes(int x, int y) {
  const int next = 1 - terminal.Restore.Current.load();
  std::string bytes = "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
  if (terminal.TitlePushed) bytes += kPopTitle;
  int row = 0, column = 0;
  CursorCell(x, y, row, column);
  AppendCursorTo(bytes, row, column);
  if (column != 1) bytes += "\r\n";
  const std::size_t length = std::min(bytes.size(), sizeof terminal.Restore.Bytes[0]);
  std::memcpy(terminal.Restore.Bytes[next], bytes.data(), length);
  terminal.Restore.Length[next] = static_cast<int>(length);
  terminal.Restore.Current.store(next);
}

// Async-signal-safe: prebuilt bytes, write and tcsetattr only.
void RestoreFromSignal() {
  if (g_presenting.load()) {
    const int current = terminal.Restore.Current.load();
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
  if (g_inRaw.load()) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal.SavedModes);
}

void StopPresenting() { g_presenting.store(0); }

// Adds the title to the frame when the source gave one that differs from the
// title shown; says whether it did. Under the Output lock.
bool AppendTitle(std::string& frame, bool hasTitle, const std::string& asked) {
  if (terminal.TitleLost) {
    terminal.TitleLost = false;
    terminal.TitlePushed = false;
    terminal.Title.clear();
  }
  if (!hasTitle) return false;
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

// Encodes and writes the frame that takes the terminal to these cells, unless
// a later look has been sent already. Under the Output lock.
void SendCells(std::span<const Cell> cells, int rows, int x, int y, bool hasTitle, const std::string& title,
               std::uint64_t seq, bool last) {
  if (!g_presenting.load() || (g_finished.load() && !last) || seq < terminal.SentSeq) return;
  terminal.SentSeq = seq;
  bool full = false;
  if (terminal.RedrawAll) {
    terminal.RedrawAll = false;
    QueryTerminalSize();
    full = true;
  }
  std::string& frame = terminal.Frame;
  frame.assign("\x1b[?2026h\x1b[?25l\x1b[?7l");
  const std::size_t header = frame.size();
  frame += terminal.Encoder.Encode(cells, rows, full);
  const bool cellsSent = frame.size() > header;
  const bool titleSent = AppendTitle(frame, hasTitle, title);
  if (!cellsSent && !titleSent && x == terminal.SentX && y == terminal.SentY) return;
  int row = 0, column = 0;
  CursorCell(x, y, row, column);
  AppendCursorTo(frame, row, column);
  frame += "\x1b[?7h\x1b[?25h\x1b[?2026l";
  // Ready before the first byte goes out: a signal that ends the program
  // once the terminal shows this frame must put the cursor below it, not
  // below the frame before.
  RebuildRestoreBytes(x, y);
  if (!WriteAll(terminal.OutFd, frame.data(), frame.size())) {
    StopPresenting();
    return;
  }
  ++terminal.Counters.Frames;
  terminal.Counters.Bytes += frame.size();
  terminal.SentX = x;
  terminal.SentY = y;
}

// With the console held: the title the source gives now.
bool GatherTitle(std::string& title) {
  title.clear();
  return terminal.Titles && terminal.Titles(title);
}

// The drawer sends what the console holds now, itself (it holds the console).
void SendFromDrawer(bool last) {
  Presenter& p = *g_presenter;
  const std::span<const Cell> cells = ScreenCells();
  std::string title;
  const bool hasTitle = GatherTitle(title);
  const std::uint64_t seq = p.NextSeq++;
  MarkConsoleSeen();
  std::lock_guard<std::mutex> guard(p.Output);
  SendCells(cells, ScreenRows(), WhereX(), WhereY(), hasTitle, title, seq, last);
}

void Wake(Presenter& p) {
  const std::uint64_t one = 1;
  (void)!write(p.WakeFd, &one, sizeof one);
}

// The drawer leaves the console: a thread that sleeps is woken when there
// is something new to show.
void OnDrawerLeaves() {
  Presenter& p = *g_presenter;
  if (p.Sleeping && ConsoleChangedSinceSeen()) {
    p.Sleeping = false;
    Wake(p);
  }
}

// ---------------------------------------------------------------------------
// Signals

void SetUpAltStack(char* memory, std::size_t size) {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  sigaltstack(&stack, nullptr);
}

void UnblockOnly(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

void NoHandler(int) {}

// A handler that never runs (the signals are blocked and read), so that no
// answered signal is ever taken as ignored.
void InstallPlaceholder(int signal) {
  struct sigaction action {};
  action.sa_handler = NoHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// A fault: whatever thread caused it. A frame another thread is writing is
// let finish, for a while, so the restore does not land inside it.
void OnFault(int signal) {
  g_dying.store(1);
  const pid_t self = ThisThread();
  for (int i = 0; i < 100; ++i) {
    const pid_t writer = g_writer.load();
    if (writer == 0 || writer == self) break;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  RestoreFromSignal();
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallFaultHandlers() {
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = OnFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signal, &action, nullptr);
  }
}

// The terminal back as the signal handlers give it, the frames stopped.
void GiveBackForSignal(Presenter& p) {
  const bool locked = LockOutputWithin(p, std::chrono::milliseconds(100));
  RestoreFromSignal();
  if (locked) p.Output.unlock();
}

// SIGTERM, SIGHUP, SIGQUIT: give the terminal back, then die of the signal
// as if it had not been caught; Ctrl-\ leaves no core behind.
[[noreturn]] void DieOf(Presenter& p, int signal) {
  g_dying.store(1);
  GiveBackForSignal(p);
  if (signal == SIGQUIT) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  std::signal(signal, SIG_DFL);
  UnblockOnly(signal);
  raise(signal);
  _exit(128 + signal);
}

void ContinueRaw() {
  if (terminal.InRaw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.RawModes);
}

// Ctrl-Z: the shell gets a usable terminal while the program is stopped.
void Suspend(Presenter& p) {
  const bool locked = LockOutputWithin(p, std::chrono::milliseconds(100));
  RestoreFromSignal();
  terminal.TitleLost = true;
  terminal.RedrawAll = true;
  std::signal(SIGTSTP, SIG_DFL);
  UnblockOnly(SIGTSTP);
  raise(SIGTSTP);  // stops here until continued
  const sigset_t answered = AnsweredSignals();
  pthread_sigmask(SIG_BLOCK, &answered, nullptr);
  InstallPlaceholder(SIGTSTP);
  if (locked) p.Output.unlock();
  // The shell may have changed the modes while the program was stopped.
  ContinueRaw();
}

void RedrawAll(Presenter& p) {
  std::lock_guard<std::mutex> guard(p.Output);
  terminal.RedrawAll = true;
}

// Reads the signals that came; says whether the screen must be looked at
// now (a break, a redraw).
bool AnswerSignals(Presenter& p) {
  bool look = false;
  signalfd_siginfo info{};
  while (read(p.SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (static_cast<int>(info.ssi_signo)) {
      case SIGINT:
        g_BreakPending.store(1);
        look = true;
        break;
      case SIGWINCH:
        RedrawAll(p);
        look = true;
        break;
      case SIGCONT:
        ContinueRaw();
        RedrawAll(p);
        look = true;
        break;
      case SIGTSTP:
        Suspend(p);
        look = true;
        break;
      case SIGTERM:
      case SIGHUP:
      case SIGQUIT:
        DieOf(p, static_cast<int>(info.ssi_signo));
      default:
        break;
    }
  }
  return look;
}

// One look: with the console held, the cells are copied when something
// changed, and a break is answered. Says whether there is a frame to send.
bool Look(Presenter& p, bool force) {
  TakeConsole();
  if (p.Stop) {
    ReleaseConsole();
    return false;
  }
  // The drawer is away, maybe for long: the program ends from here.
  if (g_BreakPending.load()) HandleBreak();
  const bool changed = g_presenting.load() && (force || ConsoleChangedSinceSeen());
  p.Sleeping = !changed;
  if (changed) {
    Snapshot& shot = p.Shot;
    const std::span<const Cell> cells = ScreenCells();
    std::memcpy(shot.Cells, cells.data(), cells.size_bytes());
    shot.Rows = ScreenRows();
    shot.CursorX = WhereX();
    shot.CursorY = WhereY();
    shot.HasTitle = GatherTitle(shot.Title);
    shot.Seq = p.NextSeq++;
    MarkConsoleSeen();
  }
  ReleaseConsole();
  return changed;
}

void* PresenterMain(void*) {
  Presenter& p = *g_presenter;
  SetUpAltStack(p.AltStack, sizeof p.AltStack);
  std::int64_t lastLook = NowNanos() - kFrameNanos;
  // Without a terminal to show, the thread only answers signals.
  bool sleeping = !g_presenting.load();
  bool force = true;  // the first frame clears the terminal
  for (;;) {
    timespec timeout{};
    timespec* wait = nullptr;
    if (!sleeping) {
      const std::int64_t left = std::max<std::int64_t>(0, lastLook + kFrameNanos - NowNanos());
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
      wait = &timeout;
    }
    pollfd fds[2] = {{p.WakeFd, POLLIN, 0}, {p.SignalFd, POLLIN, 0}};
    const nfds_t count = p.SignalFd >= 0 ? 2 : 1;
    bool now = false;
    if (ppoll(fds, count, wait, nullptr) > 0) {
      if (fds[0].revents & POLLIN) {
        std::uint64_t wakes = 0;
        (void)!read(p.WakeFd, &wakes, sizeof wakes);
        sleeping = false;
      }
      if (count == 2 && (fds[1].revents & POLLIN) && AnswerSignals(p)) {
        force = true;
        now = true;
      }
    }
    if (p.Stop) return nullptr;
    if (sleeping && !now) continue;
    // A break is answered at once; frames keep to the interval.
    const std::int64_t at = NowNanos();
    if (!g_BreakPending.load() && at - lastLook < kFrameNanos) {
      sleeping = false;
      continue;
    }
    lastLook = at;
    const bool send = Look(p, force);
    if (p.Stop) return nullptr;
    sleeping = !send;
    if (!send) continue;
    force = false;
    std::lock_guard<std::mutex> guard(p.Output);
    const Snapshot& shot = p.Shot;
    SendCells(std::span<const Cell>(shot.Cells, static_cast<std::size_t>(shot.Rows) * kScreenColumns),
              shot.Rows, shot.CursorX, shot.CursorY, shot.HasTitle, shot.Title, shot.Seq, false);
  }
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

// Starts the thread: with `presenting` it mirrors the console onto `fd`;
// with `signals` it answers the program's signals. The caller becomes the
// drawer.
void StartThread(bool presenting, int signalFd) {
  if (!g_presenter) g_presenter = new Presenter;
  Presenter& p = *g_presenter;
  p.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  p.SignalFd = signalFd;
  p.Sleeping = false;
  p.Stop.store(false);
  ShareConsole(presenting, presenting ? OnDrawerLeaves : nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kThreadStack);
  p.Running = pthread_create(&p.Thread, &attributes, PresenterMain, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (p.Running) return;
  // No thread to answer them (the process may start no more): the signals
  // act as they would on any program, so Ctrl-C still ends this one.
  UnshareConsole();
  const sigset_t answered = AnsweredSignals();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCONT, SIGTSTP})
    std::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &answered, nullptr);
}

void StopThread() {
  Presenter* p = g_presenter;
  if (!p || !p->Running) return;
  p->Stop.store(true);
  Wake(*p);
  UnshareConsole();
  pthread_join(p->Thread, nullptr);
  p->Running = false;
  close(p->WakeFd);
  p->WakeFd = -1;
}

void StartPresenting(int fd, int rows, int columns, ColourDepth depth) {
  terminal.OutFd = fd;
  terminal.Encoder = FrameEncoder{};
  terminal.Encoder.Depth = depth;
  terminal.Encoder.TerminalRows = rows;
  terminal.Encoder.TerminalColumns = columns;
  terminal.SentSeq = 0;
  terminal.SentX = 0;
  terminal.SentY = 0;
  terminal.Counters = {};
  terminal.TitlePushed = false;
  terminal.TitleLost = false;
  terminal.Title.clear();
  terminal.RedrawAll = true;
  g_presenting.store(1);
  g_finished.store(0);
  RebuildRestoreBytes(1, 1);
}

// A standard descriptor closed by the caller would be the next one any open
// returns: the signalfd, a destination file that the log or an error line
// then writes into. Each is held by /dev/null first; output is opened for
// reading only, so every write to it fails as to a closed descriptor.
void HoldStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int standIn = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (standIn >= 0 && standIn != fd) {
      dup2(standIn, fd);
      close(standIn);
    }
  }
}

void ExitHookForTerminal(int) { TerminalRestore(); }

void RestoreAtExit() { TerminalRestore(); }

// The report below the screen: on the row after the screen's last, or on
// the terminal's last row when it is too small for that; the prompt below.
void AppendReport(std::string& bytes, std::string_view report) {
  const int row = std::min(ScreenRows() + 1, terminal.Encoder.TerminalRows);
  AppendCursorTo(bytes, row, 1);
  bytes += "\x1b[2K";
  for (const char c : report) bytes += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  bytes += "\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------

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
  HoldStandardDescriptors();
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
  CatchAllocationFailures();

  if (inIsTerminal && tcgetattr(STDIN_FILENO, &terminal.SavedModes) == 0) {
    terminal.RawModes = terminal.SavedModes;
    // No echo, no line editing, no flow control, CR left as CR; ISIG stays
    // so Ctrl-C is SIGINT. Reads return at once with what there is.
    terminal.RawModes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
    terminal.RawModes.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    terminal.RawModes.c_cc[VMIN] = 0;
    terminal.RawModes.c_cc[VTIME] = 0;
    terminal.InRaw = tcsetattr(STDIN_FILENO, TCSANOW, &terminal.RawModes) == 0;
    g_inRaw.store(terminal.InRaw ? 1 : 0);
  }
  KeyboardAttach(STDIN_FILENO, inIsTerminal);

  // The answered signals are blocked before the thread exists, so it has
  // them blocked too, and read from its signalfd.
  const sigset_t answered = AnsweredSignals();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCONT, SIGTSTP})
    InstallPlaceholder(signal);
  pthread_sigmask(SIG_BLOCK, &answered, nullptr);
  const int signalFd = signalfd(-1, &answered, SFD_NONBLOCK | SFD_CLOEXEC);
  static char altStack[kAltStack];
  SetUpAltStack(altStack, sizeof altStack);
  InstallFaultHandlers();
  std::signal(SIGXFSZ, SIG_IGN);  // an over-limit write fails instead
  if (terminal.OutIsTerminal) {
    StartPresenting(STDOUT_FILENO, rows, columns, DepthFromEnvironment());
  } else {
    terminal.TextAtExit = true;
    // A log reader that has gone away must not kill a copy half done.
    std::signal(SIGPIPE, SIG_IGN);
    EnableLog();
  }
  StartThread(terminal.OutIsTerminal, signalFd);
  SetExitHook(ExitHookForTerminal);
  std::atexit(RestoreAtExit);
}

void TerminalFlush() {
  if (g_presenting.load() && g_presenter && IsConsoleDrawer() && ConsoleChangedSinceSeen())
    SendFromDrawer(false);
}

void TerminalTick() { ConsoleYield(); }

void TerminalRestore() {
  if (!terminal.Started || terminal.Finished) return;
  terminal.Finished = true;
  const std::string_view report = ExitReport();
  if (g_presenting.load()) {
    g_finished.store(1);
    Presenter& p = *g_presenter;
    // Held to the end: no frame of the thread's goes out after this.
    const bool locked = LockOutputWithin(p, std::chrono::seconds(1));
    const std::span<const Cell> cells = ScreenCells();
    std::string title;
    const bool hasTitle = GatherTitle(title);
    SendCells(cells, ScreenRows(), WhereX(), WhereY(), hasTitle, title, p.NextSeq++, true);
    StopPresenting();
    // The screen stays; the shell's prompt comes on a fresh line below the
    // cursor, or below the report.
    std::string bytes = "\x1b[0m\x1b[?25h";
    if (terminal.TitlePushed) bytes += kPopTitle;
    terminal.TitlePushed = false;
    if (!report.empty()) {
      AppendReport(bytes, report);
    } else {
      int row = 0, column = 0;
      CursorCell(WhereX(), WhereY(), row, column);
      if (column != 1) bytes += "\r\n";
    }
    WriteAll(terminal.OutFd, bytes.data(), bytes.size());
    if (locked) p.Output.unlock();
  } else if (terminal.TextAtExit) {
    // A reader that has gone away must not turn the exit code into SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::string text = ScreenAsText();
    if (!report.empty()) {
      std::string line;
      for (const char c : report) line += Cp437ToUtf8(static_cast<std::uint8_t>(c));
      line += '\n';
      text += line;
      WriteAll(STDERR_FILENO, line.data(), line.size());
    }
    WriteAll(STDOUT_FILENO, text.data(), text.size());
  }
  g_inRaw.store(0);
  if (terminal.InRaw) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal.SavedModes);
  terminal.InRaw = false;
}

void TerminalAbandon() { RestoreFromSignal(); }

void PresenterAttach(int fd, int rows, int columns, ColourDepth depth) {
  terminal.OutIsTerminal = isatty(fd) == 1;
  StartPresenting(fd, rows, columns, depth);
  StartThread(true, -1);
}

void PresenterDetach() {
  StopThread();
  StopPresenting();
}

PresenterCounters PresenterStats() {
  if (!g_presenter) return terminal.Counters;
  std::lock_guard<std::mutex> guard(g_presenter->Output);
  return terminal.Counters;
}

void SetTitleSource(TitleSource source) { terminal.Titles = source; }

}  // namespace platform
