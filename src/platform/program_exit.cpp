#include "platform/program_exit.h"

#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace platform {
namespace {

ExitHook exitHook = nullptr;

}  // namespace

void SetExitHook(ExitHook hook) { exitHook = hook; }

void ProgramExit(int code) {
  // Taken out first, so an exit reached from inside the hook cannot loop.
  ExitHook hook = exitHook;
  exitHook = nullptr;
  if (hook) hook(code);
  std::exit(code);
}

void RunTimeError(int code, std::string_view operation, std::string_view dosName) {
  std::string report = "Runtime error " + std::to_string(code) + " at ";
  report.append(operation);
  if (!dosName.empty()) {
    report += ' ';
    report.append(dosName);
  }
  report += '.';
  Write(report);
  ProgramExit(code);
}

}  // namespace platform
