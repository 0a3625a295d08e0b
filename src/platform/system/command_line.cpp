#include "platform/system/command_line.h"

#include <utility>

namespace platform {
namespace {

struct CommandLine {
  std::string ProgramName;
  std::vector<std::string> Parameters;
};

CommandLine commandLine;

}  // namespace

void SetCommandLine(int argc, char** argv) {
  commandLine.ProgramName = argc > 0 && argv[0] ? argv[0] : "";
  commandLine.Parameters.clear();
  for (int i = 1; i < argc; ++i) commandLine.Parameters.emplace_back(argv[i]);
}

void SetCommandLine(std::vector<std::string> parameters) {
  commandLine.ProgramName = "TRAXO";
  commandLine.Parameters = std::move(parameters);
}

int ParamCount() { return static_cast<int>(commandLine.Parameters.size()); }

// As in DOS, 0 names the program and an index past the last parameter gives an
// empty text.
std::string_view ParamStr(int index) {
  if (index == 0) return commandLine.ProgramName;
  if (index < 1 || index > ParamCount()) return {};
  return commandLine.Parameters[static_cast<std::size_t>(index - 1)];
}

}  // namespace platform
