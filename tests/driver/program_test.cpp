#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver_test_support.h"

namespace {

using driver_test::FreshProgram;
using driver_test::RunAndReport;
using driver_test::TempDir;
using ::testing::ExitedWithCode;

TEST(ShowBanner, FillsRowOneAndClearsTheRestInTheBackground) {
  FreshProgram(25);
  platform::Write("left over from before");
  ShowBanner(3);
  EXPECT_EQ(golden::RowText(1),
            std::string("Full-screen file copier") + std::string(45, ' ') + "TRAXO v4.2\xE1 ");
  EXPECT_EQ(platform::WhereX(), 1);
  EXPECT_EQ(platform::WhereY(), 2);
  EXPECT_EQ(platform::TextAttr(), 0x07);
  EXPECT_SCREEN("driver_banner");
}

TEST(Program, NoParameterWritesTheUsageScreenAndExitsWithOne) {
  FreshProgram(25);
  EXPECT_EXIT(RunAndReport({}, "driver_usage"), ExitedWithCode(1),
              "exit=1 mode=3 rows=25 .*cursor=1,23 .*golden=ok");
}

TEST(Program, OneParameterOnlyWritesTheFinishMessage) {
  for (int rows : {25, 50}) {
    for (const char* parameter : {"A.TXT", "-V"}) {
      FreshProgram(rows);
      platform::Write("left over from before");
      const std::string mode = rows == 50 ? "259" : "3";
      EXPECT_EXIT(RunAndReport({parameter}), ExitedWithCode(0),
                  "exit=0 mode=" + mode + " rows=" + std::to_string(rows) +
                      " row24=<TRAXO Finished> cursor=15,24 box=0")
          << parameter << " on " << rows << " rows";
    }
  }
}

TEST(Program, OneParameterLeavesAScreenWithOnlyTheFinishMessage) {
  FreshProgram(25);
  platform::Write("left over from before");
  EXPECT_EXIT(RunAndReport({"A.TXT"}, "driver_one_parameter"), ExitedWithCode(0), "golden=ok");
}

TEST(Program, ARunCopiesAndRestoresTheModeFoundAtStart) {
  TempDir dir;
  dir.MakeDir("SRC");
  dir.MakeDir("DST");
  dir.Write("SRC/ONE.TXT", "first file\n");
  dir.Write("SRC/TWO.TXT", std::string(70000, 'z'));
  for (int rows : {25, 50}) {
    for (const char* lines : {"-25", "-G"}) {
      FreshProgram(rows);
      const std::string mode = rows == 50 ? "259" : "3";
      EXPECT_EXIT(RunAndReport({dir.Host("SRC/*.*"), dir.Host("DST"), lines, "-V"}), ExitedWithCode(0),
                  "exit=0 mode=" + mode + " rows=" + std::to_string(rows) +
                      " row24=<TRAXO Finished> cursor=15,24 box=0")
          << lines << " on " << rows << " rows";
      EXPECT_EQ(dir.Read("DST/ONE.TXT"), "first file\n");
      EXPECT_EQ(dir.Read("DST/TWO.TXT"), std::string(70000, 'z'));
      std::filesystem::remove(dir.Host("DST/ONE.TXT"));
      std::filesystem::remove(dir.Host("DST/TWO.TXT"));
    }
  }
}

TEST(Program, ARefusedRunKeepsItsBoxAboveTheFinishMessage) {
  TempDir dir;
  dir.MakeDir("SRC");
  dir.Write("SRC/ONE.TXT", "first file\n");
  FreshProgram(25);
  // The box of a missing directory is drawn in the mode found at start.
  EXPECT_EXIT(RunAndReport({dir.Host("SRC/*.*"), "/NOSUCH/DIR/", "-V"}, "driver_box_no_directory"),
              ExitedWithCode(64),
              "exit=64 mode=3 rows=25 row24=<TRAXO Finished> cursor=15,24 box=2 "
              "head=<Destination directory does not exist!> golden=ok");
}

TEST(Program, ExitCodesOfRefusedRuns) {
  TempDir dir;
  dir.MakeDir("SRC");
  dir.Write("SRC/ONE.TXT", "1");
  dir.Write("SRC/TWO.TXT", "2");
  struct {
    std::vector<std::string> parameters;
    int code;
    const char* report;
  } cases[] = {
      // A name and a switch: two parameters, no destination.
      {{dir.Host("SRC/ONE.TXT"), "-V"}, 64, "mode=259 rows=50 .*box=2 head=<No destination given!>"},
      {{"-25", dir.Host("SRC/*.*")}, 64, "mode=259 rows=50 .*box=2 head=<No destination given!>"},
      // Several files into one new file.
      {{dir.Host("SRC/*.*"), dir.Host("NEW.TXT")},
       64,
       "mode=3 rows=25 .*box=3 head=<Multiple files into 1 Destination File!>"},
      // Nothing to copy after a refused destination.
      {{dir.Host("SRC/*.DOC"), dir.Host("NEW.TXT")}, 66, "mode=3 rows=25 .*box=3 head=<No source file"},
      {{dir.Host("SRC/ONE.TXT"), dir.Host("DST?")}, 64, "mode=259 .*box=3 head=<Destination not found!>"},
  };
  for (const auto& c : cases) {
    FreshProgram(50);
    EXPECT_EXIT(RunAndReport(c.parameters), ExitedWithCode(c.code),
                "exit=" + std::to_string(c.code) + " " + c.report)
        << c.parameters[0] << " " << c.parameters[1];
  }
  EXPECT_FALSE(dir.Exists("NEW.TXT"));
}

// With a destination that passes every check, no box is shown and the saved
// mode comes back; the exit code tells a pattern that found nothing (66) from
// a selection the user left empty (0).
TEST(Program, NoSourceFoundIsNotSuccessButAnEmptySelectionIs) {
  TempDir dir;
  dir.MakeDir("SRC");
  dir.MakeDir("DST");
  dir.Write("SRC/ONE.TXT", "1");
  struct {
    std::vector<std::string> parameters;
    const char* keys;
    int code;
  } cases[] = {
      {{dir.Host("SRC/*.DOC"), dir.Host("DST")}, "", 66},
      {{dir.Host("NOSUCH/*.*"), dir.Host("DST")}, "", 66},
      {{dir.Host("SRC/*.DOC"), dir.Host("DST"), "-F"}, "", 66},
      // Esc at once: ONE.TXT was listed, nobody tagged it.
      {{dir.Host("SRC/*.*"), dir.Host("DST"), "-F"}, "\x1b", 0},
  };
  for (const auto& c : cases) {
    FreshProgram(50);
    platform::ScriptKeys(c.keys);
    EXPECT_EXIT(RunAndReport(c.parameters), ExitedWithCode(c.code),
                "exit=" + std::to_string(c.code) +
                    " mode=259 rows=50 row24=<TRAXO Finished> cursor=15,24 box=0")
        << c.parameters[0] << " " << c.parameters.back();
  }
  EXPECT_FALSE(dir.Exists("DST/ONE.TXT"));
}

// An unquoted pattern expanded by the shell: three or more names are refused
// before the catalogue, the selector or the destination is looked at.
TEST(Program, ThreeOrMoreNamesAreRefusedBeforeAnythingElse) {
  TempDir dir;
  dir.MakeDir("SRC");
  dir.Write("SRC/A.TXT", "first");
  dir.Write("SRC/B.TXT", "second");
  dir.Write("SRC/C.TXT", "third");
  const std::string a = dir.Host("SRC/A.TXT"), b = dir.Host("SRC/B.TXT"), c = dir.Host("SRC/C.TXT");
  const std::vector<std::string> lines[] = {
      {a, b, c},
      {"-V", a, "-OS", b, "-25", c},
      {a, b, c, dir.Host("DST")},
      // An empty parameter is a name too.
      {a, "", b},
      // A destination that another check would refuse is not even looked at,
      // and the selector reads no key.
      {a, b, "NODIR\\", "-F"},
  };
  for (const auto& parameters : lines) {
    FreshProgram(25);
    platform::ScriptKeys("A\x1b");
    EXPECT_EXIT(RunAndReport(parameters, "driver_box_too_many_names"), ExitedWithCode(64),
                "exit=64 mode=3 rows=25 row24=<TRAXO Finished> cursor=15,24 box=3 "
                "head=<Too many names given!> golden=ok")
        << parameters[0] << " ... " << parameters.back();
  }
  EXPECT_EQ(dir.Read("SRC/A.TXT"), "first");
  EXPECT_EQ(dir.Read("SRC/B.TXT"), "second");
  EXPECT_EQ(dir.Read("SRC/C.TXT"), "third");
  EXPECT_FALSE(dir.Exists("DST"));

  // The box is drawn in the mode found at start.
  FreshProgram(50);
  EXPECT_EXIT(RunAndReport({a, b, c}), ExitedWithCode(64), "exit=64 mode=259 rows=50 .*box=3");
  // Two names and any number of switches run as before.
  FreshProgram(50);
  dir.MakeDir("DST");
  EXPECT_EXIT(RunAndReport({"-V", dir.Host("SRC/*.TXT"), "-G", dir.Host("DST"), "-OS"}), ExitedWithCode(0),
              "exit=0 .*box=0");
  EXPECT_EQ(dir.Read("DST/C.TXT"), "third");
}

[[noreturn]] void ReportDrive(const std::string& source, const std::string& dest) {
  platform::SetCommandLine(std::vector<std::string>{source, dest});
  platform::SetExitHook([](int) {
    std::fprintf(stderr, "drive=%s %d\n", Startup.DestDriveLetter.Str().c_str(), Startup.DestDriveNumber);
  });
  RunProgram();
}

// The destination drive is found before the catalogue is built; whatever the
// run then makes of the destination, the exit hook reports the drive.
TEST(Program, DestinationDriveLetterAndNumber) {
  TempDir dir;
  dir.MakeDir("SRC");
  struct {
    const char* dest;
    const char* expected;
  } cases[] = {
      {"a:\\backup", "A 1"}, {"I:\\", "I 9"},     {"J:\\X", "J 0"},
      {"Z:", "Z 0"},         {"relative", "C 3"}, {"/tmp", "C 3"},
  };
  for (const auto& c : cases) {
    FreshProgram(50);
    EXPECT_EXIT(
        ReportDrive(dir.Host("SRC/*.*"), c.dest), [](int) { return true; },
        std::string("^drive=") + c.expected + "\n$")
        << c.dest;
  }
}

}  // namespace
