// The program's entry: answers --help and --version, otherwise sets up the
// console and its terminal, runs, gives back.
#include <string_view>

#include "driver/program.h"
#include "platform/system/command_line.h"
#include "platform/system/log.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/terminal.h"

namespace {

// A write failure, as the program's run-time errors number it.
constexpr int kWriteFailure = 101;

// The one parameter when it stands alone, else nothing: --help and --version
// are only answered on their own, so every other command line keeps the
// meaning the switch table gives it.
std::string_view AloneParameter() {
  return platform::ParamCount() == 1 ? platform::ParamStr(1) : std::string_view();
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  const std::string_view alone = AloneParameter();
  // "ß" in UTF-8, as the banner's CP437 0xE1 shows on the terminal.
  if (alone == "--version") {
    return platform::WriteStandardOutput("TRAXO v4.2\xC3\x9F\n") ? 0 : kWriteFailure;
  }
  platform::TerminalStartup();
  if (alone == "--help") {
    DrawUsage();
    platform::ProgramExit(0);
  }
  RunProgram();
}
