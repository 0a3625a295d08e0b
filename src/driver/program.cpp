#include "driver/program.h"

#include <cctype>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "catalogue/file_selector.h"
#include "display/screen_layout.h"
#include "driver/copy_run.h"
#include "platform/dos/files.h"
#include "platform/system/command_line.h"
#include "platform/system/disk_space.h"
#include "platform/system/log.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "records/run_state.h"
#include "records/settings.h"
#include "screen/cp437.h"

namespace {

constexpr std::string_view kBannerMaker = "Full-screen file copier";
constexpr std::size_t kBannerMakerWidth = 68;
constexpr auto kBannerName = Cp437("TRAXO v4.2ß ");

constexpr std::size_t kSwitchCell = 8;
constexpr std::size_t kActionCell = 58;
constexpr std::size_t kDefaultCell = 9;

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string Padded(std::string_view text, std::size_t width) {
  std::string cell(text.substr(0, width));
  cell.resize(width, ' ');
  return cell;
}

// A border line of the usage table from its four characters: the left
// corner, the cells' fill, the junction between cells and the right corner.
std::string UsageBorder(std::string_view pieces) {
  const char fill = pieces[1], junction = pieces[2];
  std::string line(1, pieces[0]);
  line += std::string(kSwitchCell, fill);
  line += junction;
  line += std::string(kActionCell, fill);
  line += junction;
  line += std::string(kDefaultCell, fill);
  line += pieces[3];
  return line;
}

std::string UsageRow(std::string_view switchText, std::string_view action, std::string_view defaultText) {
  constexpr char kSide = Cp437Char(U'│');
  std::string line(1, kSide);
  line += Padded(switchText, kSwitchCell);
  line += kSide;
  line += Padded(action, kActionCell);
  line += kSide;
  line += Padded(defaultText, kDefaultCell);
  line += kSide;
  return line;
}

// Drive letters A to I are the drives the disk-space queries know by number;
// any other letter means the current drive.
std::uint8_t DriveNumberOf(char letter) {
  if (letter >= 'A' && letter <= 'I') return static_cast<std::uint8_t>(letter - 'A' + 1);
  return 0;
}

// An unquoted pattern arrives from the shell as one name per file, and the
// last of them would be overwritten with the first: refused before anything
// is looked at.
[[noreturn]] void RefuseTooManyNames() {
  StopWithBox(Startup.SavedMode, "Too many names given!",
              "Put the source pattern in quotes, such as '*.TXT'!", "Give one source and one destination!",
              3);
  FinishProgram();
}

void FindDestDrive() {
  const std::string expanded = platform::ExpandPath(DestPath.View());
  Startup.DestDriveLetter = std::string_view(expanded).substr(0, 1);
  Startup.DestDriveNumber = DriveNumberOf(Startup.DestDriveLetter.At(1));
  // The drive's figures are those of the disk the copies will land on.
  platform::SetDiskSpaceDestination(DestPath.View());
}

}  // namespace

void SetDefaults() { Settings = SettingsRecord{}; }

void ParseCommandLine() {
  Startup.NameCount = 0;
  const int count = platform::ParamCount();
  for (int index = 1; index <= count; ++index) {
    const std::string_view parameter = platform::ParamStr(index);
    if (parameter.empty() || parameter.front() != '-') {
      ++Startup.NameCount;
      if (Startup.NameCount == 1) {
        SourcePath = parameter;
      } else {
        DestPath = parameter;
      }
      continue;
    }
    // A switch is told by its second character alone; the third matters only
    // for -O and -2, and -F keeps everything after its letter as a file name.
    const char letter = parameter.size() > 1 ? Upper(parameter[1]) : '\0';
    const char third = parameter.size() > 2 ? Upper(parameter[2]) : '\0';
    switch (letter) {
      case 'V':
        Settings.Verify = 1;
        break;
      case 'O':
        if (third == 'W') Settings.OverwriteMode = "ALWAYS";
        if (third == 'N') Settings.OverwriteMode = "NEVER";
        if (third == 'S') Settings.OverwriteMode = "SIZE";
        break;
      case 'S':
        Settings.Subdirectories = 1;
        break;
      case 'G':
        Settings.SpeedGraph = 0;
        break;
      case 'F':
        Settings.FileSelector = 1;
        Settings.DescriptionFile = parameter.substr(2);
        break;
      case 'D':
        Settings.TimeDate = 0;
        break;
      case '2':
        if (third == '5') Settings.FiftyLines = 0;
        break;
      default:
        break;
    }
  }
}

void ShowBanner(std::uint8_t background) {
  platform::SetBackground(background);
  platform::ClearScreen();
  platform::SetForeground(11);
  platform::SetBackground(1);
  platform::WriteLine(Padded(kBannerMaker, kBannerMakerWidth) + std::string(kBannerName));
  platform::SetForeground(7);
  platform::SetBackground(0);
  platform::GotoXY(1, 2);
}

void DrawUsage() {
  ShowBanner(0);
  platform::WriteLine();
  platform::WriteLine("Usage : TRAXO <FILENAME> <FILENAME/DIRECTORY> <SWITCHES>");
  platform::WriteLine();

  const std::string separator = UsageBorder(Cp437("├─┼┤"));
  platform::WriteLine(UsageBorder(Cp437("╒═╤╕")));
  platform::WriteLine(UsageRow(" SWITCH ", " ACTION", " DEFAULT "));
  platform::WriteLine(separator);
  platform::WriteLine(UsageRow("-V", " Enable Verify", "   OFF   "));
  platform::WriteLine(separator);
  platform::WriteLine(UsageRow("-O", " Overwrite Warning:", "   -OW   "));
  platform::WriteLine(UsageRow("", " -OW: Always overwrite existing file", ""));
  platform::WriteLine(UsageRow("", " -ON: Never overwrite existing file", ""));
  platform::WriteLine(UsageRow("", " -OS: Update: Overwrite only if size if larger", ""));
  platform::WriteLine(separator);
  platform::WriteLine(UsageRow("-G", " Disable Graphics CopySpeed", "   ON    "));
  platform::WriteLine(separator);
  platform::WriteLine(UsageRow("-F<DESC>", " Activate the Build-in File Selector", "   OFF   "));
  platform::WriteLine(UsageRow("", " Example: TRAXO *.* F:\\BACKUP -FFILES.BBS", ""));
  platform::WriteLine(separator);
  platform::WriteLine(UsageRow("-25", " Disable 50 Lines mode & use 25 lines", "   OFF   "));
  platform::WriteLine(UsageBorder(Cp437("╘═╧╛")));

  platform::WriteLine();
}

void ShowUsage() {
  DrawUsage();
  platform::ProgramExit(1);
}

int FinishExitCode() {
  if (RunState.RunStopped) return RunState.NoSourceBoxShown ? 66 : 64;
  if (Startup.NoSourceFound) return 66;
  // Both are data the user counted on and did not get.
  if (RunState.AnyVerifyMismatch || platform::LogFailed()) return 74;
  return 0;
}

void FinishProgram() {
  // An error box stays on the screen above the finish message.
  if (Startup.ModeWasSet && !RunState.RunStopped) platform::SetScreenMode(Startup.SavedMode);
  platform::GotoXY(1, 24);
  platform::SetForeground(7);
  platform::SetBackground(0);
  platform::Write("TRAXO Finished");
  platform::ReportLogFailure();
  platform::ProgramExit(FinishExitCode());
}

void RunProgram() {
  // The console was initialised by the terminal start-up (or by a test).
  platform::ClearScreen();
  SetDefaults();
  if (platform::ParamCount() == 0) ShowUsage();
  ParseCommandLine();
  if (platform::ParamCount() < 2) FinishProgram();

  Startup.SavedMode = static_cast<std::uint16_t>(platform::StartMode());
  if (Startup.NameCount > 2) RefuseTooManyNames();
  platform::SetScreenMode(Settings.FiftyLines ? platform::kMode50Lines : platform::kMode25Lines);
  Startup.ModeWasSet = true;
  SetScreenLayout();
  FindDestDrive();

  Catalogue.EntryCount = 0;
  RunState.RunStopped = 0;
  ShowBanner(ScreenLayout.ScreenBackground);
  if (Settings.FileSelector) {
    RunSelector(SourcePath.View(), 1, ScreenLayout.ShadowColour, ScreenLayout.ScreenBackground);
  } else {
    ScanSources(SourcePath.View());
  }
  // A pattern that matched nothing; a selection the user left empty is no
  // missing source.
  Startup.NoSourceFound = Catalogue.EntryCount == 0;
  ShowBanner(ScreenLayout.ScreenBackground);
  DrawEmptyFrames();
  CopyRun();
  FinishProgram();
}
