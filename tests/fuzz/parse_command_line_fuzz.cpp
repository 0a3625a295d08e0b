// The command line parser on any parameters: the input split at NUL bytes
// (a NUL cannot stand in a real argument, so every other byte can).
//
// The settings must come out as the switch table says, worked out here
// parameter by parameter from the other end: the last name after the first
// is the destination, the last -O with W, N or S decides the mode, and so
// on. Names and the description file keep what fits of them, never more;
// the parse leaves the parameters alone, so parsing again changes nothing;
// and the destination expands to a path on a drive letter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "driver/settings.h"
#include "platform/dos/files.h"
#include "platform/system/command_line.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& parameters) {
  std::fprintf(stderr, "ParseCommandLine: %s\nparameters (%zu):\n", what, parameters.size());
  for (const std::string& p : parameters) std::fprintf(stderr, "  [%s]\n", p.c_str());
  std::abort();
}

char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Cut(std::string_view text, std::size_t capacity) { return std::string(text.substr(0, capacity)); }

struct Expected {
  std::uint8_t Verify = 0;
  std::string Overwrite = "ALWAYS";
  std::uint8_t Subdirectories = 0;
  std::uint8_t SpeedGraph = 1;
  std::uint8_t FileSelector = 0;
  std::uint8_t TimeDate = 1;
  std::uint8_t FiftyLines = 1;
  std::string Description;
  std::string Source;
  std::string Dest;
};

// The switch table, from the last parameter back to the first: the first
// word found for a field is the one that stays.
Expected FromTheEnd(const std::vector<std::string>& parameters) {
  Expected e;
  bool overwrite = false, description = false, dest = false;
  std::size_t names = 0;
  for (const std::string& p : parameters)
    if (p.empty() || p[0] != '-') ++names;
  for (std::size_t i = parameters.size(); i-- > 0;) {
    const std::string& p = parameters[i];
    if (p.empty() || p[0] != '-') {
      // Counted from the end: the first name of all is the source, the
      // last of the others the destination.
      if (names == 1)
        e.Source = Cut(p, kPathCapacity);
      else if (!dest) {
        e.Dest = Cut(p, kPathCapacity);
        dest = true;
      }
      --names;
      continue;
    }
    const char letter = p.size() > 1 ? Up(p[1]) : 0;
    const char third = p.size() > 2 ? Up(p[2]) : 0;
    if (letter == 'V') e.Verify = 1;
    if (letter == 'S') e.Subdirectories = 1;
    if (letter == 'G') e.SpeedGraph = 0;
    if (letter == 'D') e.TimeDate = 0;
    if (letter == '2' && third == '5') e.FiftyLines = 0;
    if (letter == 'O' && !overwrite && (third == 'W' || third == 'N' || third == 'S')) {
      e.Overwrite = third == 'W' ? "ALWAYS" : third == 'N' ? "NEVER" : "SIZE";
      overwrite = true;
    }
    if (letter == 'F') {
      e.FileSelector = 1;
      if (!description) e.Description = Cut(std::string_view(p).substr(2), kPathCapacity);
      description = true;
    }
  }
  return e;
}

void Check(const Expected& e, const std::vector<std::string>& parameters) {
  if (Settings.Verify != e.Verify) Fail("Verify", parameters);
  if (Settings.OverwriteMode.View() != e.Overwrite) Fail("OverwriteMode", parameters);
  if (Settings.Subdirectories != e.Subdirectories) Fail("Subdirectories", parameters);
  if (Settings.SpeedGraph != e.SpeedGraph) Fail("SpeedGraph", parameters);
  if (Settings.FileSelector != e.FileSelector) Fail("FileSelector", parameters);
  if (Settings.TimeDate != e.TimeDate) Fail("TimeDate", parameters);
  if (Settings.FiftyLines != e.FiftyLines) Fail("FiftyLines", parameters);
  if (Settings.DescriptionFile.View() != e.Description) Fail("DescriptionFile", parameters);
  if (SourcePath.View() != e.Source) Fail("SourcePath", parameters);
  if (DestPath.View() != e.Dest) Fail("DestPath", parameters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parameters;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  if (!rest.empty()) {
    for (;;) {
      const std::size_t nul = rest.find('\0');
      parameters.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }

  ResetProgramState();
  platform::SetCommandLine(parameters);
  SetDefaults();
  ParseCommandLine();
  if (platform::ParamCount() != static_cast<int>(parameters.size()))
    Fail("the parameter count changed", parameters);
  for (std::size_t i = 0; i < parameters.size(); ++i)
    if (platform::ParamStr(static_cast<int>(i) + 1) != parameters[i]) Fail("a parameter changed", parameters);

  const Expected expected = FromTheEnd(parameters);
  Check(expected, parameters);
  SetDefaults();
  ParseCommandLine();
  Check(expected, parameters);

  const std::string dest = platform::ExpandPath(DestPath.View());
  if (dest.size() < 3 || dest[0] < 'A' || dest[0] > 'Z' || dest[1] != ':' || dest[2] != '\\')
    Fail("the destination does not expand to a drive path", parameters);
  return 0;
}
