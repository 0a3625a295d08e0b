// The one way the program ends: the last frame goes out, the terminal is given
// back, and the process exits with the code.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Run before exiting (the terminal presenter registers its restore here).
using ExitHook = void (*)(int code);
void SetExitHook(ExitHook hook);
// Run first on the way out, before the hook: work done ahead of the
// program that it never came to is taken back.
using ExitCleanup = void (*)();
void SetExitCleanup(ExitCleanup cleanup);

// Takes the screen back from a presenter, runs the hook once, exits. From
// any thread but the program's first, the process ends at once (_exit):
// the first thread may still be inside a call and must not see the
// program's objects destroyed under it.
[[noreturn]] void ProgramExit(int code);
bool OnMainThread();

// One of the program's last writes (the plain screen at the end, the report
// and other lines on standard error): all of `text` to `fd`, false when not
// all of it went out. At a normal end it waits for a slow reader as long as
// that takes, with the screen left to the presenter's thread, so a Ctrl-C
// meanwhile ends the program at once; at an end by a break it takes only
// what goes out within the break's short while.
bool WriteAtEnd(int fd, std::string_view text);

// Around one of the last writes of a normal end, which a reader that reads
// nothing can hold for ever: the exit lets the screen go meanwhile, as the
// presenter's thread does it, so a Ctrl-C ends the program at once. At an end
// by a break it does nothing: those writes keep to the break's short while.
class WaitForReader {
 public:
  WaitForReader();
  ~WaitForReader();
  WaitForReader(const WaitForReader&) = delete;
  WaitForReader& operator=(const WaitForReader&) = delete;

 private:
  bool waits_ = false;
  bool leaves_ = false;
};

// The width the run-time report fits in.
inline constexpr std::size_t kReportWidth = 80;

// "Runtime error ", the code, " at ", the operation and the DOS name of the
// file it worked on, "."; a name too long for one line of kReportWidth keeps
// its drive and its end with "..." between.
std::string RunTimeReport(int code, std::string_view operation, std::string_view dosName);

// Ends the program with the run-time report of the failure: the screen stays
// as it was, the report goes on a line of its own below it (the exit hook
// places it; without one it goes to standard error).
[[noreturn]] void RunTimeError(int code, std::string_view operation, std::string_view dosName);

// The report the program is ending with; empty for any other end.
std::string_view ExitReport();

}  // namespace platform
