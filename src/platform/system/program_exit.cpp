#include "platform/system/program_exit.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/terminal/console.h"

namespace platform {
namespace {

ExitHook exitHook = nullptr;
std::string exitReport;

// Static initialisation runs on the program's first thread.
const std::thread::id kMainThread = std::this_thread::get_id();

constexpr std::string_view kElided = "...";

}  // namespace

void SetExitHook(ExitHook hook) { exitHook = hook; }

bool OnMainThread() { return std::this_thread::get_id() == kMainThread; }

void ProgramExit(int code) {
  HoldConsole();
  // Taken out first, so an exit reached from inside the hook cannot loop.
  ExitHook hook = exitHook;
  exitHook = nullptr;
  if (hook) {
    hook(code);
  } else if (!exitReport.empty()) {
    const std::string line = exitReport + '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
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
