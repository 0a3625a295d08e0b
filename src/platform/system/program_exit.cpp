#include "platform/system/program_exit.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/system/break.h"
#include "platform/system/log.h"
#include "platform/terminal/console.h"

namespace platform {
namespace {

ExitHook exitHook = nullptr;
ExitCleanup exitCleanup = nullptr;
std::string exitReport;

// Static initialisation runs on the program's first thread.
const std::thread::id kMainThread = std::this_thread::get_id();

constexpr std::string_view kElided = "...";

// The drawer's exit took the screen for good: its last writes give it up
// while they wait.
thread_local bool exitHoldsScreen = false;

// What goes out while a break's time lasts. A pipe, a socket or a terminal
// that has room at all takes PIPE_BUF bytes without waiting.
bool WriteWhileBreakLasts(int fd, std::string_view text) {
  while (!text.empty()) {
    const int left = BreakWriteMillisLeft();
    pollfd ready{fd, POLLOUT, 0};
    const int polled = left > 0 ? poll(&ready, 1, left) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void SetExitHook(ExitHook hook) { exitHook = hook; }

void SetExitCleanup(ExitCleanup cleanup) { exitCleanup = cleanup; }

bool OnMainThread() { return std::this_thread::get_id() == kMainThread; }

WaitForReader::WaitForReader() : waits_(BreakWriteMillisLeft() < 0), leaves_(waits_ && exitHoldsScreen) {
  if (!waits_) return;
  // The exit is no drawer any more, so a write's BlockingCall leaves
  // nothing: the screen is let go here.
  BreakEndsAtOnce(true);
  if (leaves_) ReleaseConsole();
}

WaitForReader::~WaitForReader() {
  if (leaves_) TakeConsole();
  if (waits_) BreakEndsAtOnce(false);
}

bool WriteAtEnd(int fd, std::string_view text) {
  if (BreakWriteMillisLeft() >= 0) return WriteWhileBreakLasts(fd, text);
  WaitForReader wait;
  return WriteWhole(fd, text);
}

void ProgramExit(int code) {
  if (IsConsoleDrawer()) exitHoldsScreen = true;
  HoldConsole();
  if (ExitCleanup cleanup = exitCleanup) {
    exitCleanup = nullptr;
    cleanup();
  }
  // Taken out first, so an exit reached from inside the hook cannot loop.
  ExitHook hook = exitHook;
  exitHook = nullptr;
  if (hook) {
    hook(code);
  } else if (!exitReport.empty()) {
    WriteAtEnd(STDERR_FILENO, exitReport + '\n');
  }
  if (!OnMainThread()) _exit(code);
  std::exit(code);
}

std::string RunTimeReport(int code, std::string_view operation, std::string_view dosName) {
  std::string report = "Runtime error " + std::to_string(code) + " at ";
  report.append(operation);
  if (!dosName.empty()) {
    report += ' ';
    // The room the name has before the closing ".".
    const std::size_t room = report.size() + 1 < kReportWidth ? kReportWidth - report.size() - 1 : 0;
    const std::size_t drive = dosName.size() >= 2 && dosName[1] == ':' ? 2 : 0;
    if (dosName.size() > room && room > drive + kElided.size()) {
      report.append(dosName.substr(0, drive));
      report.append(kElided);
      const std::size_t tail = room - drive - kElided.size();
      report.append(dosName.substr(dosName.size() - tail));
    } else {
      report.append(dosName);
    }
  }
  report += '.';
  return report;
}

void RunTimeError(int code, std::string_view operation, std::string_view dosName) {
  exitReport = RunTimeReport(code, operation, dosName);
  ProgramExit(code);
}

std::string_view ExitReport() { return exitReport; }

}  // namespace platform
