// Ctrl-C is the program's Ctrl-Break. The presenter's thread receives the
// signal and raises this flag: the next console write or key read notices it,
// and while the program waits in a call that may block, that thread ends the
// program itself.
#pragma once

#include <atomic>

namespace platform {

// Relaxed loads: a plain read, as cheap as the test of a byte.
extern std::atomic<int> g_BreakPending;

// Writes "^C" and a line end at the cursor and ends the program with 255.
[[noreturn]] void HandleBreak();

inline void CheckBreak() {
  if (g_BreakPending.load(std::memory_order_relaxed)) HandleBreak();
}

}  // namespace platform
