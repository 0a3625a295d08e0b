#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "driver/driver_test_support.h"
#include "records/copy_stats.h"

namespace {

using driver_test::BoxHeadline;
using driver_test::BoxLines;
using driver_test::FreshProgram;
using driver_test::TempDir;

struct DestCase {
  const char* dest;  // a leading "T" stands for the scratch directory
  int tagged;
  const char* outcome;
};

std::string WithPrefix(std::string text, const std::string& from, const std::string& to) {
  if (text.compare(0, from.size(), from) == 0) text.replace(0, from.size(), to);
  return text;
}

// Runs the copy run's preparation and destination checks for `tagged` tagged
// files that the catalogue does not list, so that a destination that passes
// copies nothing; describes what it left.
std::string Outcome(const TempDir& dir, const DestCase& c) {
  FreshProgram(50);
  Startup.SavedMode = platform::kMode50Lines;
  platform::SetScreenMode(Startup.SavedMode);
  SourcePath = dir.Host("SRC/*.*");
  DestPath = WithPrefix(c.dest, "T", dir.Host());
  Catalogue.TaggedCount = c.tagged;
  CopyRun();
  std::string text = "stop=" + std::to_string(RunState.RunStopped) +
                     " exit=" + std::to_string(FinishExitCode());
  if (RunState.RunStopped) {
    text += " mode=" + std::to_string(platform::ScreenMode()) + " box=" + std::to_string(BoxLines()) + " " +
            BoxHeadline();
  } else {
    text += " base=" + WithPrefix(RunState.DestBase.Str(), dir.Host(), "T");
  }
  return text;
}

class CheckDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("SRC");
    dir_.MakeDir("DIR");
    dir_.Write("FILE.TXT", "plain");
    dir_.Write("RO.TXT", "read only");
    chmod(dir_.Host("RO.TXT").c_str(), 0444);
  }
  TempDir dir_;
};

TEST_F(CheckDestinationTest, ClassifiesTheDestinationAndRefusesWhatCannotWork) {
  const DestCase cases[] = {
      // An existing directory, written with or without a separator.
      {"T/DIR", 1, "stop=0 exit=0 base=T/DIR\\"},
      {"T/DIR", 3, "stop=0 exit=0 base=T/DIR\\"},
      {"T/DIR", 0, "stop=0 exit=0 base=T/DIR\\"},
      {"T/DIR/", 3, "stop=0 exit=0 base=T/DIR/"},
      {"T\\DIR\\", 3, "stop=0 exit=0 base=T\\DIR\\"},
      {"T/dir", 2, "stop=0 exit=0 base=T/dir\\"},
      // A directory that does not exist, named with a separator.
      {"T/NODIR/", 1, "stop=1 exit=64 mode=259 box=2 Destination directory does not exist!"},
      {"T/NODIR/", 3, "stop=1 exit=64 mode=3 box=3 Multiple files into 1 Destination File!"},
      {"T/NODIR/", 0, "stop=1 exit=66 mode=3 box=3 No source file(s) Found !"},
      {"T/FILE.TXT/", 1, "stop=1 exit=64 mode=259 box=2 Destination directory does not exist!"},
      // A file name that does not exist yet: one file is copied to it.
      {"T/NEW.TXT", 1, "stop=0 exit=0 base=T/NEW.TXT"},
      {"T/NEW.TXT", 3, "stop=1 exit=64 mode=3 box=3 Multiple files into 1 Destination File!"},
      {"T/NEW.TXT", 0, "stop=1 exit=66 mode=3 box=3 No source file(s) Found !"},
      {"T/NODIR/NEW.TXT", 1, "stop=0 exit=0 base=T/NODIR/NEW.TXT"},
      // An existing plain file.
      {"T/FILE.TXT", 1, "stop=0 exit=0 base=T/FILE.TXT"},
      {"T/FILE.TXT", 2, "stop=1 exit=64 mode=3 box=3 Multiple files into 1 Destination File!"},
      // Wildcards, whatever they match.
      {"T/*.TXT", 1, "stop=1 exit=64 mode=259 box=3 Destination not found!"},
      {"T/*.TXT", 3, "stop=1 exit=64 mode=3 box=3 Multiple files into 1 Destination File!"},
      {"T/D?R", 3, "stop=1 exit=64 mode=259 box=3 Destination not found!"},
      {"T/*.XYZ", 1, "stop=1 exit=64 mode=259 box=3 Destination not found!"},
      {"T/*.XYZ", 0, "stop=1 exit=66 mode=3 box=3 No source file(s) Found !"},
      // The root, alone or with its drive.
      {"\\", 3, "stop=0 exit=0 base=\\.\\"},
      {"/", 3, "stop=0 exit=0 base=\\.\\"},
      {"C:\\", 3, "stop=0 exit=0 base=C:\\"},
      // No destination at all (a name and a switch on the command line).
      {"", 1, "stop=1 exit=64 mode=259 box=2 No destination given!"},
      {"", 0, "stop=1 exit=64 mode=259 box=2 No destination given!"},
  };
  for (const DestCase& c : cases) {
    EXPECT_EQ(Outcome(dir_, c), c.outcome) << "destination '" << c.dest << "', " << c.tagged << " tagged";
  }
  // The root reached through "." and "..": a directory as well.
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir("/"), 0);
  const std::string dot = Outcome(dir_, {".", 3, ""});
  ASSERT_EQ(chdir("/tmp"), 0);
  const std::string dotDot = Outcome(dir_, {"..", 3, ""});
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(dot, "stop=0 exit=0 base=.\\");
  EXPECT_EQ(dotDot, "stop=0 exit=0 base=..\\");
}

// A file its owner may not write is no plain file to the destination test:
// it is taken for a directory, but only under its own host name. Root may write anything, so this runs as an
// ordinary user in a child process.
TEST_F(CheckDestinationTest, AReadOnlyFileIsTakenForADirectory) {
  const DestCase cases[] = {
      {"T/RO.TXT", 1, "stop=0 exit=0 base=T/RO.TXT\\"},
      {"T/RO.TXT", 3, "stop=0 exit=0 base=T/RO.TXT\\"},
      {"T/RO.TXT/", 1, "stop=1 exit=64 mode=259 box=2 Destination directory does not exist!"},
      // A name that differs only in case is another file, one not there yet.
      {"T/ro.txt", 1, "stop=0 exit=0 base=T/ro.txt"},
      {"T/Ro.Txt", 3, "stop=1 exit=64 mode=3 box=3 Multiple files into 1 Destination File!"},
  };
  for (const DestCase& c : cases) {
    EXPECT_EXIT(
        {
          if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(90);
          const std::string got = Outcome(dir_, c);
          if (got != c.outcome) {
            std::fprintf(stderr, "got <%s>\n", got.c_str());
            std::exit(1);
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "destination '" << c.dest << "', " << c.tagged << " tagged";
  }
}

TEST_F(CheckDestinationTest, TheLastFailingCheckLeavesItsBox) {
  FreshProgram(25);
  Startup.SavedMode = platform::kMode25Lines;
  SourcePath = dir_.Host("SRC/*.*");
  DestPath = dir_.Host("NODIR/");
  Catalogue.TaggedCount = 2;
  CopyRun();
  // Check 1 failed first; the box of the several-files check replaced it.
  EXPECT_EQ(ErrorLines[1], "Multiple files into 1 Destination File!");
  EXPECT_SCREEN("driver_box_multiple_files");
}

}  // namespace
