#include "platform/system/break.h"

#include <csignal>

#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"

namespace platform {

std::atomic<int> g_BreakPending{0};

void HandleBreak() {
  // A second Ctrl-C while the program winds down must not start it again.
  std::signal(SIGINT, SIG_IGN);
  // Cleared before writing: Write checks the flag and would come back here.
  g_BreakPending.store(0);
  HoldConsole();
  Write("^C");
  WriteLine();
  ProgramExit(255);
}

}  // namespace platform
