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
// During the last writes of an end already under way (BreakEndsAtOnce) it
// writes nothing: the terminal's modes are given back and the program ends
// with 255 at once.
[[noreturn]] void HandleBreak();

inline void CheckBreak() {
  if (g_BreakPending.load(std::memory_order_relaxed)) HandleBreak();
}

// Around the last writes of a normal end, which a reader that reads nothing
// can hold for ever: a break meanwhile ends the program at once.
void BreakEndsAtOnce(bool on);

// Once a break is ending the program, the milliseconds its last writes may
// still take (0 when that time is over), so a reader that reads nothing
// cannot hold the end; -1 while no break is ending it.
int BreakWriteMillisLeft();

}  // namespace platform
