// Hostile command lines and description files against the real program in a
// terminal: very long parameters, bytes that are not UTF-8, blanks, odd
// wildcards, bare separators and drives, empty parameters, directories where
// files are wanted, a description line of a megabyte, a binary one, one that
// is a directory, and a catalogue of 100,000 files. Each row must end with a
// clear screen result and a sensible exit code, in time, and (in the
// sanitized build that make test-sanitize runs) without a sanitizer report:
// reports go to files that the test reads, or to standard error, which is
// the terminal whose every byte the test sees.
#include "support/pty_harness.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using harness::PtyProcess;
using harness::RunOptions;
using platform::ColourDepth;

constexpr int kRows = 50;
constexpr int kBigCatalogue = 100000;
// A name no other test uses, for the row that must not write into "/".
const std::string kUniqueName = "hostile-" + std::to_string(getpid()) + ".txt";

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Where the screen says what happened: a row (0: any row, its end) that
// holds the text.
struct ScreenResult {
  int Row;
  std::string Text;
};

struct HostileCase {
  const char* What;
  std::vector<std::string> Args;
  // The selector's page to see first (row 0: none), with the terminal as
  // standard input; then `Keys` go to the terminal. Without a page, `Keys`
  // are a scripted standard input (none: /dev/null).
  ScreenResult Page;
  std::string Keys;
  ScreenResult Result;
  int ExitCode;
  std::string MadeFile;  // relative to the working directory, when one is made
};

const ScreenResult kFinished{24, "TRAXO Finished"};
ScreenResult Box(const std::string& headline) { return {5, ">>" + headline}; }

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = harness::MakeScratchDir("traxo-hostile.").string();
    ASSERT_FALSE(root_.empty());
    const std::string src = root_ + "/src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/dst").c_str(), 0755), 0);
    WriteFile(src + "/a.txt", "alpha\n");
    WriteFile(src + "/b.txt", "bravo\n");
    WriteFile(src + "/name with blanks.txt", "blanks\n");
    WriteFile(src + "/\xFF\xFE.txt", "not UTF-8\n");
    WriteFile(src + "/" + kUniqueName, "unique\n");
    // One line of a megabyte that describes A.TXT.
    WriteFile(src + "/BIG.BBS", "A.TXT        " + std::string(1 << 20, 'x'));
    std::string binary(4096, '\0');
    std::mt19937 random(7);
    for (char& c : binary) c = static_cast<char>(random());
    binary += "\r\nA.TXT   \0\xFF\x1B[2J\r\r\n";
    WriteFile(src + "/BIN.BBS", binary);
    ASSERT_EQ(mkdir((src + "/DESC.DIR").c_str(), 0755), 0);

    const std::string big = root_ + "/big";
    ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
    char name[32];
    for (int i = 0; i < kBigCatalogue; ++i) {
      std::snprintf(name, sizeof name, "/F%06d.DAT", i);
      const int fd = open((big + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << big + name;
      ASSERT_EQ(close(fd), 0);
    }
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void Run(const HostileCase& c) {
    SCOPED_TRACE(c.What);
    const std::string reports = root_ + "/reports";
    std::filesystem::remove_all(reports);
    ASSERT_EQ(mkdir(reports.c_str(), 0755), 0);

    RunOptions options;
    options.Program = TRAXO_BINARY;
    options.Args = c.Args;
    options.Columns = 80;
    options.Rows = kRows;
    options.WorkDir = root_;
    // Sanitizer reports (and a leak check at exit) go to files, with an exit
    // code no run of the program has.
    options.Environment = {"PATH=/usr/bin:/bin", "HOME=" + root_, "LANG=C.UTF-8",
                           "ASAN_OPTIONS=log_path=" + reports + "/asan:exitcode=86",
                           "UBSAN_OPTIONS=log_path=" + reports + "/ubsan:print_stacktrace=1:exitcode=86"};
    for (const std::string& variable : harness::DepthEnvironment(ColourDepth::kTrueColour))
      options.Environment.push_back(variable);
    const std::string keys = root_ + "/keys";
    if (c.Page.Row != 0) {
      options.Stdin = harness::StdinFrom::kTerminal;
    } else if (!c.Keys.empty()) {
      WriteFile(keys, c.Keys);
      options.Stdin = harness::StdinFrom::kFile;
      options.StdinPath = keys;
    } else {
      options.Stdin = harness::StdinFrom::kNull;
    }

    PtyProcess traxo(options);
    ASSERT_TRUE(traxo.Started()) << traxo.StartError();
    if (c.Page.Row != 0) {
      EXPECT_TRUE(traxo.WaitForText(c.Page.Row, c.Page.Text, 60s)) << "the selector's page never showed it\n"
                                                                   << traxo.ScreenText();
      traxo.SendKeys(c.Keys);
    }
    const harness::ExitStatus status = traxo.WaitExit(120s);

    for (const auto& report : std::filesystem::directory_iterator(reports)) {
      std::ifstream file(report.path());
      ADD_FAILURE() << "sanitizer report " << report.path().filename() << ":\n" << file.rdbuf();
    }
    // Reports that ignore the log path (GCC's UBSan beside ASan) reach the
    // terminal through standard error.
    for (const char* mark : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
      EXPECT_EQ(traxo.Output().find(mark), std::string::npos) << "a sanitizer report on standard error\n"
                                                              << traxo.ScreenText();
    }
    EXPECT_FALSE(status.TimedOut) << "the program hung";
    EXPECT_TRUE(status.Exited && status.Code == c.ExitCode)
        << status << ", wanted exit code " << c.ExitCode << "\n"
        << traxo.ScreenText();
    if (c.Result.Row != 0) {
      EXPECT_NE(traxo.RowText(c.Result.Row).find(c.Result.Text), std::string::npos)
          << "row " << c.Result.Row << " does not hold \"" << c.Result.Text << "\"\n"
          << traxo.ScreenText();
    } else {
      bool shown = false;
      for (int row = 1; row <= kRows; ++row) {
        if (traxo.RowText(row).ends_with(c.Result.Text)) shown = true;
      }
      EXPECT_TRUE(shown) << "no row ends with \"" << c.Result.Text << "\"\n" << traxo.ScreenText();
    }
    if (!c.MadeFile.empty()) {
      EXPECT_TRUE(Exists(root_ + "/" + c.MadeFile)) << c.MadeFile << " was not made";
    }
    EXPECT_FALSE(traxo.UsedAlternateScreen());
  }

  static std::string root_;
};

std::string HostileInput::root_;

TEST_F(HostileInput, CommandLines) {
  const std::string longA(5000, 'a');
  const std::string longB(5000, 'b');
  const HostileCase cases[] = {
      {"a 5,000-character source pattern finds nothing", {longA, "dst"}, {}, "", kFinished, 66, ""},
      {"a 5,000-character destination for several files",
       {"src/*.txt", longB},
       {},
       "",
       Box("Multiple files into 1 Destination File!"),
       64,
       ""},
      // The host refuses the name as too long: path not found. The report
      // names the whole destination, so its start scrolls off the screen.
      {"a 5,000-character destination file", {"src/a.txt", longB}, {}, "", {0, "BBBBBBBB."}, 3, ""},
      {"a 5,000-character switch counts by its letter",
       {"src/a.txt", "dst/verified", "-V" + std::string(4998, 'x')},
       {},
       "",
       kFinished,
       0,
       "dst/verified"},
      {"a 5,000-character description file name",
       {"src/*.txt", "dst", "-F" + std::string(4998, 'y')},
       {},
       "",
       kFinished,
       0,
       ""},
      {"a source name that is not UTF-8",
       {"src/\xFF\xFE.txt", "dst"},
       {},
       "",
       kFinished,
       0,
       "dst/\xFF\xFE.txt"},
      {"a destination name that is not UTF-8",
       {"src/a.txt", "dst/\xC3\x28\xA0\xFF"},
       {},
       "",
       kFinished,
       0,
       "dst/\xC3\x28\xA0\xFF"},
      {"names with blanks",
       {"src/name with blanks.txt", "dst/copy with blanks.txt"},
       {},
       "",
       kFinished,
       0,
       "dst/copy with blanks.txt"},
      {"*.*.* as the source matches like *.*", {"src/*.*.*", "dst"}, {}, "", kFinished, 0, "dst/b.txt"},
      {"*.*.* as the destination", {"src/a.txt", "dst/*.*.*"}, {}, "", Box("Destination not found!"), 64, ""},
      {"a backslash alone as the source", {"\\", "dst"}, {}, "", kFinished, 66, ""},
      {"C: as the source", {"C:", "dst"}, {}, "", kFinished, 66, ""},
      {"C: as the destination is the current directory",
       {"src/" + kUniqueName, "C:"},
       {},
       "",
       kFinished,
       0,
       kUniqueName},
      {"a colon alone as the source", {":", "dst"}, {}, "", kFinished, 66, ""},
      {"a colon alone as the destination names a file", {"src/a.txt", ":"}, {}, "", kFinished, 0, ":"},
      {"a dash alone is one parameter", {"-"}, {}, "", kFinished, 0, ""},
      {"- and -- leave no name at all", {"-", "--"}, {}, "", Box("No destination given!"), 64, ""},
      {"an empty source", {"", "dst"}, {}, "", kFinished, 66, ""},
      {"an empty destination", {"src/a.txt", ""}, {}, "", Box("No destination given!"), 64, ""},
      {"a source naming a directory copies nothing", {"src", "dst"}, {}, "", kFinished, 66, ""},
      {"a source naming a directory with a separator", {"src/", "dst"}, {}, "", kFinished, 66, ""},
      {"a destination pattern inside a directory, several files",
       {"src/*.txt", "dst/*"},
       {},
       "",
       Box("Multiple files into 1 Destination File!"),
       64,
       ""},
  };
  for (const HostileCase& c : cases) Run(c);
  // The bare drive must not have meant the root.
  const std::string inRoot = "/" + kUniqueName;
  EXPECT_FALSE(Exists(inRoot)) << "C: as the destination wrote into /";
  unlink(inRoot.c_str());
}

TEST_F(HostileInput, DescriptionFilesAndBigCatalogues) {
  const HostileCase cases[] = {
      {"a description file of one 1 MB line",
       {"src/*.*", "dst", "-FBIG.BBS"},
       {6, std::string(38, 'x')},
       "\x1b",
       kFinished,
       0,
       ""},
      {"a binary description file",
       {"src/*.*", "dst", "-FBIN.BBS"},
       {3, "File Selector"},
       "\x1b",
       kFinished,
       0,
       ""},
      {"a description file that is a directory",
       {"src/*.*", "dst", "-FDESC.DIR"},
       {6, "<Description not found>"},
       "\x1b",
       kFinished,
       0,
       ""},
      {"a catalogue of 100,000 files refused by its destination",
       {"big/*.*", "dst/none/"},
       {},
       "",
       Box("Multiple files into 1 Destination File!"),
       64,
       ""},
      // Two pages down and Space: entry 79 is the one file tagged.
      {"the selector over 100,000 files",
       {"big/*.*", "dst", "-FFILES.BBS"},
       {},
       "QQ ",
       kFinished,
       0,
       "dst/F000078.DAT"},
  };
  for (const HostileCase& c : cases) Run(c);
}

}  // namespace
