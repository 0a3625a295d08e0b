// What a user reads when the program fails, and what it leaves of its
// standard input: the run-time report on its own row below the screen with
// the shell's prompt under it (a long name elided to fit), the same report as
// the last line of the plain text and on standard error without a terminal,
// and a list of names read by a shell loop around the program.
#include "support/data_files.h"
#include "support/plain_run.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtyProcess;
using namespace std::chrono_literals;

// The shell's stand-in for its prompt: a line after the program's end.
constexpr const char* kThenPrompt = "\"$0\" \"$@\"; echo \"PROMPT $?\"";

class RunTimeReport : public harness::ScratchTree {
 protected:
  // A copy that fails at its create: the destination's A.DAT is a directory
  // (which no user may open as a file, root included), deep enough that the
  // report would not fit one line with the whole name.
  void SetUp() override {
    ScratchTree::SetUp();
    ASSERT_TRUE(harness::WriteDataFile(Src() / "A.DAT", 5000, 1));
    deep_ = Dest() / std::string(50, 'l') / std::string(40, 'm');
    fs::create_directories(deep_ / "A.DAT");
    // The DOS name the report gives: drive, backslashes, upper case.
    std::string dos = "C:" + (deep_ / "A.DAT").string();
    std::replace(dos.begin(), dos.end(), '/', '\\');
    std::transform(dos.begin(), dos.end(), dos.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string head = "Runtime error 5 at create C:...";
    report_ = head + dos.substr(dos.size() - (80 - head.size() - 1)) + ".";
  }

  std::vector<std::string> Args(bool fifty) const {
    std::vector<std::string> args{"SRC/A.DAT", deep_.string() + "/"};
    if (!fifty) args.push_back("-25");
    return args;
  }

  fs::path deep_;
  std::string report_;
};

TEST_F(RunTimeReport, StandsWholeOnItsOwnRowBelowTheScreenWithThePromptUnderIt) {
  struct Case {
    const char* Name;
    int TerminalRows;
    bool Fifty;
    int ReportRow;    // where it stands once the prompt has come
    int FileListRow;  // where the File List's row of the file stands then
  };
  const Case cases[] = {
      // Room below the 25-line screen: the row after its last.
      {"25 lines in 30 rows", 30, false, 26, 17},
      // No room below the 50-line screen: its last row, which the line ends
      // of the report and of the prompt's stand-in then scroll up by two.
      {"50 lines in 50 rows", 50, true, 48, 31},
  };
  ASSERT_EQ(report_.size(), 80u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    harness::RunOptions options = Traxo({}, c.TerminalRows);
    options.Program = "/bin/sh";
    options.Args = {"-c", kThenPrompt, TRAXO_BINARY};
    for (const std::string& arg : Args(c.Fifty)) options.Args.push_back(arg);
    PtyProcess p(options);
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit(30s);
    EXPECT_TRUE(status.Exited && status.Code == 0) << status;
    EXPECT_EQ(p.RowText(c.ReportRow), report_) << p.ScreenText();
    EXPECT_EQ(p.RowText(c.ReportRow + 1), "PROMPT 5") << p.ScreenText();
    // The screen above stays as it was.
    EXPECT_NE(p.RowText(c.FileListRow).find("│C:\\TMP\\"), std::string::npos) << p.ScreenText();
  }
}

TEST_F(RunTimeReport, WithoutATerminalIsTheLastLineOfTheTextAndGoesToStandardError) {
  harness::PlainRun run(root_, TRAXO_BINARY, Args(true));
  EXPECT_EQ(run.Wait(30s), 5);
  const std::string out = run.Output();
  ASSERT_TRUE(out.ends_with("\n" + report_ + "\n")) << out;
  // The screen as it was comes before it: the file is in the File List.
  EXPECT_NE(out.find("│C:\\TMP\\"), std::string::npos) << out;
  EXPECT_EQ(run.Errors(), report_ + "\n");
}

// `while read name; do traxo ...; done < list`: every name of the list is the
// loop's, none is taken as a key.
class ShellLoop : public harness::ScratchTree {};

TEST_F(ShellLoop, AListOnStandardInputIsLeftToTheLoop) {
  const std::vector<std::string> names{"A.DAT", "B.DAT", "C.DAT"};
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(harness::WriteDataFile(Src() / names[i], 70000, i + 1));
    list += names[i] + "\n";
  }
  harness::WriteAllTo(root_ / "list", list);
  harness::RunOptions options = Traxo({}, 25);
  options.Program = "/bin/sh";
  options.Args = {"-c", "while read name; do \"$0\" \"SRC/$name\" DEST -25; done", TRAXO_BINARY};
  options.Stdin = harness::StdinFrom::kFile;
  options.StdinPath = (root_ / "list").string();
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit(60s);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  for (const std::string& name : names) {
    EXPECT_EQ(harness::HashOf(Dest() / name), harness::HashOf(Src() / name)) << name << " not copied";
  }
}

}  // namespace
