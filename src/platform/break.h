// Ctrl-C is the program's Ctrl-Break: the signal only sets a flag, and the next
// console write or key read notices it.
#pragma once

#include <csignal>

namespace platform {

extern volatile std::sig_atomic_t g_BreakPending;

// Writes "^C" and a line end at the cursor and ends the program with 255.
[[noreturn]] void HandleBreak();

inline void CheckBreak() {
  if (g_BreakPending) HandleBreak();
}

}  // namespace platform
