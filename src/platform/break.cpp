#include "platform/break.h"

#include "platform/console.h"
#include "platform/program_exit.h"

namespace platform {

volatile std::sig_atomic_t g_BreakPending = 0;

void HandleBreak() {
  // A second Ctrl-C while the program winds down must not start it again.
  std::signal(SIGINT, SIG_IGN);
  // Cleared before writing: Write checks the flag and would come back here.
  g_BreakPending = 0;
  Write("^C");
  WriteLine();
  ProgramExit(255);
}

}  // namespace platform
