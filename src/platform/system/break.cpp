#include "platform/system/break.h"

#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"

namespace platform {

std::atomic<int> g_BreakPending{0};

namespace {

std::atomic<bool> endsAtOnce{false};
// When a break's last writes give up (monotonic nanoseconds); 0: no break.
std::atomic<std::int64_t> breakWritesUntil{0};

// What is left of the 0.2 s a break may take goes to its last writes.
constexpr std::int64_t kBreakWriteNanos = 100'000'000;

std::int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void HandleBreak() {
  if (endsAtOnce.load()) {
    TerminalAbandon();
    _exit(255);
  }
  // A second Ctrl-C while the program winds down must not start it again.
  std::signal(SIGINT, SIG_IGN);
  breakWritesUntil.store(NowNanos() + kBreakWriteNanos);
  // Cleared before writing: Write checks the flag and would come back here.
  g_BreakPending.store(0);
  HoldConsole();
  Write("^C");
  WriteLine();
  ProgramExit(255);
}

void BreakEndsAtOnce(bool on) { endsAtOnce.store(on); }

int BreakWriteMillisLeft() {
  const std::int64_t until = breakWritesUntil.load();
  if (until == 0) return -1;
  const std::int64_t left = until - NowNanos();
  return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

}  // namespace platform
