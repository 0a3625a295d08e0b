#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/program.h"
#include "driver/settings.h"
#include "platform/system/command_line.h"

namespace {

// Every field the command line can change, in one line, so a row of the table
// below checks that a switch changes its own field and nothing else.
std::string Outcome() {
  return "V" + std::to_string(Settings.Verify) + " O=" + Settings.OverwriteMode.Str() + " S" +
         std::to_string(Settings.Subdirectories) + " G" + std::to_string(Settings.SpeedGraph) + " F" +
         std::to_string(Settings.FileSelector) + " D" + std::to_string(Settings.TimeDate) + " L" +
         std::to_string(Settings.FiftyLines) + " desc=" + Settings.DescriptionFile.Str() +
         " src=" + SourcePath.Str() + " dst=" + DestPath.Str();
}

struct ParseCase {
  std::vector<std::string> parameters;
  const char* expected;
};

TEST(ParseCommandLine, SwitchesAndNames) {
  const ParseCase cases[] = {
      {{}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"A.TXT", "B:\\"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src=A.TXT dst=B:\\"},
      // Each row of the switch table.
      {{"-V"}, "V1 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-OW"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-ON"}, "V0 O=NEVER S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-OS"}, "V0 O=SIZE S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-S"}, "V0 O=ALWAYS S1 G1 F0 D1 L1 desc= src= dst="},
      {{"-G"}, "V0 O=ALWAYS S0 G0 F0 D1 L1 desc= src= dst="},
      {{"-FFILES.BBS"}, "V0 O=ALWAYS S0 G1 F1 D1 L1 desc=FILES.BBS src= dst="},
      {{"-D"}, "V0 O=ALWAYS S0 G1 F0 D0 L1 desc= src= dst="},
      {{"-25"}, "V0 O=ALWAYS S0 G1 F0 D1 L0 desc= src= dst="},
      {{"-X", "-", "-7"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      // Only the second character picks the switch, in either case; the rest
      // is ignored.
      {{"-v"}, "V1 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-Verify"}, "V1 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-VX"}, "V1 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-graph", "-date", "-sub"}, "V0 O=ALWAYS S1 G0 F0 D0 L1 desc= src= dst="},
      {{"-os"}, "V0 O=SIZE S0 G1 F0 D1 L1 desc= src= dst="},
      // The third character of -O is the mode, not a switch of its own.
      {{"-OSV"}, "V0 O=SIZE S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-ON", "-OW"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-OW", "-ON"}, "V0 O=NEVER S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-ON", "-O"}, "V0 O=NEVER S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-OS", "-OX"}, "V0 O=SIZE S0 G1 F0 D1 L1 desc= src= dst="},
      // Only the third character of -2 counts.
      {{"-250"}, "V0 O=ALWAYS S0 G1 F0 D1 L0 desc= src= dst="},
      {{"-2"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-24"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      {{"-2x"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst="},
      // -F keeps what follows its letter as typed, or nothing.
      {{"-F"}, "V0 O=ALWAYS S0 G1 F1 D1 L1 desc= src= dst="},
      {{"-fFILES.BBS"}, "V0 O=ALWAYS S0 G1 F1 D1 L1 desc=FILES.BBS src= dst="},
      {{"-fd:\\bbs\\files.bbs"}, "V0 O=ALWAYS S0 G1 F1 D1 L1 desc=d:\\bbs\\files.bbs src= dst="},
      {{"-FA.BBS", "-FB.BBS"}, "V0 O=ALWAYS S0 G1 F1 D1 L1 desc=B.BBS src= dst="},
      // Names: the first is the source, the last later one the destination;
      // switches may stand anywhere; only "-" starts a switch.
      {{"A", "B", "C"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src=A dst=C"},
      {{"-V", "src\\*.*", "-OS", "dest", "-G"}, "V1 O=SIZE S0 G0 F0 D1 L1 desc= src=src\\*.* dst=dest"},
      {{"/V", "X"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src=/V dst=X"},
      {{"FILE.TXT", "-V"}, "V1 O=ALWAYS S0 G1 F0 D1 L1 desc= src=FILE.TXT dst="},
      {{"", "dest"}, "V0 O=ALWAYS S0 G1 F0 D1 L1 desc= src= dst=dest"},
  };
  for (const ParseCase& c : cases) {
    ResetProgramState();
    platform::SetCommandLine(c.parameters);
    SetDefaults();
    ParseCommandLine();
    std::string line;
    for (const std::string& p : c.parameters) line += "'" + p + "' ";
    EXPECT_EQ(Outcome(), c.expected) << "command line: " << line;
  }
}

TEST(ParseCommandLine, LongNamesAreKeptWhole) {
  ResetProgramState();
  const std::string longSource = "/" + std::string(300, 'a') + "/*.*";
  const std::string longDest = "/" + std::string(500, 'b') + "/" + std::string(200, 'c');
  const std::string longDesc = std::string(150, 'd') + ".BBS";
  platform::SetCommandLine({longSource, longDest, "-F" + longDesc});
  SetDefaults();
  ParseCommandLine();
  EXPECT_EQ(SourcePath.Str(), longSource);
  EXPECT_EQ(DestPath.Str(), longDest);
  EXPECT_EQ(Settings.DescriptionFile.Str(), longDesc);
}

}  // namespace
