// The one way the program ends: the last frame goes out, the terminal is given
// back, and the process exits with the code.
#pragma once

#include <string_view>

namespace platform {

// Run before exiting (the terminal presenter registers its restore here).
using ExitHook = void (*)(int code);
void SetExitHook(ExitHook hook);

[[noreturn]] void ProgramExit(int code);

// "Runtime error ", the code, " at ", the operation and the DOS name of the
// file it worked on, "." at the cursor; then ProgramExit(code).
[[noreturn]] void RunTimeError(int code, std::string_view operation, std::string_view dosName);

}  // namespace platform
