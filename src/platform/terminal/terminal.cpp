// The terminal presenter. The virtual console is the truth; the presenter's
// thread (presenter.cpp) mirrors it onto the terminal's normal screen, the
// same thread answers the program's signals (signals.cpp), and this file sets
// the terminal up at the start and gives it back at every way out.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/system/heap.h"
#include "platform/system/log.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/code_page.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/presenter_state.h"

namespace platform {

using namespace presenter;

namespace {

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
  terminal.OutFd = OpenForFrames(fd);
  terminal.OwnFd = terminal.OutFd != fd ? terminal.OutFd : -1;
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
  AppendCp437AsUtf8(bytes, report);
  bytes += "\r\n";
}

}  // namespace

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

  const int signalFd = TakeOverSignals();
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
    FinishFrames();
    Presenter& p = *g_presenter;
    // No frame of the thread's goes out after this one; the writing is done
    // without the lock, so the thread is free to answer a Ctrl-C while a
    // terminal that takes nothing holds it.
    const bool locked = LockOutputWithin(p, std::chrono::seconds(1));
    const std::span<const Cell> cells = ScreenCells();
    std::string title;
    const bool hasTitle = GatherTitle(title);
    std::string bytes;
    if (ComposeFrame(cells, ScreenRows(), WhereX(), WhereY(), hasTitle, title, p.NextSeq++, true))
      bytes.swap(terminal.Frame);
    StopPresenting();
    // The screen stays; the shell's prompt comes on a fresh line below the
    // cursor, or below the report.
    bytes += "\x1b[0m\x1b[?25h";
    if (terminal.TitlePushed) bytes += kPopTitle;
    terminal.TitlePushed = false;
    if (!report.empty()) {
      AppendReport(bytes, report);
    } else {
      int row = 0, column = 0;
      CursorCell(WhereX(), WhereY(), row, column);
      if (column != 1) bytes += "\r\n";
    }
    if (locked) p.Output.unlock();
    WaitForReader wait;
    WriteAll(terminal.OutFd, bytes.data(), bytes.size());
  } else if (terminal.TextAtExit) {
    // A reader that has gone away must not turn the exit code into SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::string text = ScreenAsText();
    if (!report.empty()) {
      std::string line;
      AppendCp437AsUtf8(line, report);
      line += '\n';
      text += line;
      WriteAtEnd(STDERR_FILENO, line);
    }
    // A reader that reads nothing may hold this; Ctrl-C still ends the run.
    WriteAtEnd(STDOUT_FILENO, text);
  }
  g_inRaw.store(0);
  // At once: the raw modes change no output handling, and a terminal that
  // takes nothing would never drain.
  if (terminal.InRaw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.SavedModes);
  terminal.InRaw = false;
}

void TerminalAbandon() {
  g_dying.store(1);  // a frame being written stops here
  RestoreFromSignal();
}

void PresenterAttach(int fd, int rows, int columns, ColourDepth depth) {
  terminal.OutIsTerminal = isatty(fd) == 1;
  StartPresenting(fd, rows, columns, depth);
  StartThread(true, -1);
}

void PresenterDetach() {
  StopThread();
  StopPresenting();
  if (terminal.OwnFd >= 0) close(terminal.OwnFd);
  terminal.OwnFd = -1;
}

PresenterCounters PresenterStats() {
  if (!g_presenter) return terminal.Counters;
  std::lock_guard<std::mutex> guard(g_presenter->Output);
  return terminal.Counters;
}

void SetTitleSource(TitleSource source) { terminal.Titles = source; }

}  // namespace platform
