/*
 * Checks how a program ends: exit codes, the exit hook, one-line run-time error reports, and what
 * reaches standard output and standard error. Most endings are provoked in child processes,
 * because they end the process they run in. EXPECT_EXIT matches what such a child left on standard
 * error, while the TerminalStartup tests fork by hand to catch standard output through a pipe. A
 * pipe filled beforehand stands for a reader that is slow or reads nothing. The last test sets
 * command line parameters in the test process itself, and the last ones set stay in place.
 */
#include "platform/system/program_exit.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/dos/files.h"
#include "platform/system/break.h"
#include "platform/system/command_line.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "support/golden.h"

namespace {

// Run in the dying child: what the screen held when the program ended, on
// standard error for EXPECT_EXIT to match.
void ReportScreen(int code) {
  // The brackets keep the padding of the rows visible, so that a pattern can demand nothing but
  // blanks after the expected text.
  std::fprintf(stderr, "code %d cursor %d,%d row3 [%s] row4 [%s] report [%s]\n", code, platform::WhereX(),
               platform::WhereY(), golden::RowText(3).c_str(), golden::RowText(4).c_str(),
               std::string(platform::ExitReport()).c_str());
}

// Leaves the cursor at column 8 of row 3, just after the seven letters: an ending that writes
// nothing reports 8,3, and one that adds a line end reports 1,4.
void PrepareScreen() {
  platform::ConsoleInit(25);
  platform::GotoXY(1, 3);
  platform::Write("Copying");
  platform::SetExitHook(ReportScreen);
}

// Setting the flag ends nothing by itself. The next Write acts on it before any of its own text
// goes out, so row 3 holds only the old text and the ^C.
TEST(ProgramExit, CtrlBreakWritesCaretCAndALineEndAndExitsWith255) {
  EXPECT_EXIT(
      {
        PrepareScreen();
        platform::g_BreakPending = 1;
        platform::Write("never written");
      },
      ::testing::ExitedWithCode(255), "code 255 cursor 1,4 row3 \\[Copying\\^C +\\] row4 \\[ +\\]");
}

TEST(ProgramExit, ARunTimeErrorLeavesTheScreenAsItWasAndHandsItsReportToTheExit) {
  // The report is no text on the screen: the exit puts it below.
  EXPECT_EXIT(
      {
        PrepareScreen();
        platform::RunTimeError(5, "Rewrite", "C:\\OUT\\A.TXT");
      },
      ::testing::ExitedWithCode(5),
      "code 5 cursor 8,3 row3 \\[Copying +\\] row4 \\[ +\\] report \\[Runtime error 5 at Rewrite "
      "C:\\\\OUT\\\\A\\.TXT\\.\\]");
  // With an empty name the full stop follows the operation directly, without a blank between them.
  EXPECT_EXIT(
      {
        PrepareScreen();
        platform::RunTimeError(203, "heap", "");
      },
      ::testing::ExitedWithCode(203), "report \\[Runtime error 203 at heap\\.\\]");
  // With no exit hook (nothing set up) the report still reaches a reader.
  EXPECT_EXIT(platform::RunTimeError(2, "open", "C:\\A.TXT"), ::testing::ExitedWithCode(2),
              "^Runtime error 2 at open C:\\\\A\\.TXT\\.\n$");
}

// The fixed words, the operation and the full stop count towards the width. "Runtime error 5 at
// create " is 26 characters, so a name of 53 ("C:\" and 50 letters) makes 80 with the full stop. A
// name of 54 is cut to "C:..." and its last 48 characters, which is 80 again.
TEST(ProgramExit, AReportFitsOneLineKeepingTheDriveAndTheEndOfALongName) {
  // 103 characters long. The 47 that are kept begin inside the first directory's name, with seven
  // of its D's.
  const std::string deep = "C:\\" + std::string(60, 'D') + "\\" + std::string(30, 'E') + "\\LAST.DAT";
  struct Case {
    int Code;
    std::string Operation, Name, Report;
  };
  const Case cases[] = {
      {2, "open", "C:\\SRC\\A.TXT", "Runtime error 2 at open C:\\SRC\\A.TXT."},
      {203, "heap", "", "Runtime error 203 at heap."},
      // Exactly the width: kept whole.
      {5, "create", "C:\\" + std::string(50, 'N'),
       "Runtime error 5 at create C:\\" + std::string(50, 'N') + "."},
      // One character more: the drive, "..." and as much of the end as fits.
      {5, "create", "C:\\" + std::string(51, 'N'),
       "Runtime error 5 at create C:..." + std::string(48, 'N') + "."},
      {101, "write", deep, "Runtime error 101 at write C:..." + deep.substr(deep.size() - 47) + "."},
  };
  for (const Case& c : cases) {
    const std::string report = platform::RunTimeReport(c.Code, c.Operation, c.Name);
    EXPECT_EQ(report, c.Report);
    EXPECT_LE(report.size(), platform::kReportWidth) << report;
  }
}

int hookRuns = 0;
// Asks for a second exit with a code one higher, so the exit status tells which of the two calls
// decided it: 7 goes in and 8 comes out.
void CountingHook(int code) {
  ++hookRuns;
  std::fprintf(stderr, "hook %d run %d\n", code, hookRuns);
  // Ending again from inside the hook must not run it twice.
  if (hookRuns == 1) platform::ProgramExit(code + 1);
}

// The $ after the line end matters: a second run of the hook would add another line and the
// pattern would no longer match.
TEST(ProgramExit, TheHookRunsOnceBeforeTheExit) {
  EXPECT_EXIT(
      {
        platform::SetExitHook(CountingHook);
        platform::ProgramExit(7);
      },
      ::testing::ExitedWithCode(8), "hook 7 run 1\n$");
}

// A pipe filled to the brim; the filler's page is what it holds.
struct FullPipe {
  int Read = -1;
  int Write = -1;
  // Everything written while filling, so that a test can tell its own text from the filler in
  // front of it.
  std::string Held;
};

// The caller gets both ends and has to close them; nothing here does. When no pipe can be made,
// the ends stay -1 and Held stays empty.
FullPipe FillPipe() {
  FullPipe pipe;
  int ends[2];
  if (::pipe(ends) != 0) return pipe;
  pipe.Read = ends[0];
  pipe.Write = ends[1];
  // Nobody reads yet, so a blocking write to the full pipe would never return. Non-blocking, it
  // fails and ends the loop.
  fcntl(pipe.Write, F_SETFL, O_NONBLOCK);
  const std::string page(4096, '.');
  while (write(pipe.Write, page.data(), page.size()) > 0) pipe.Held += page;
  // Back to blocking, so that the code under test meets an ordinary descriptor.
  fcntl(pipe.Write, F_SETFL, 0);
  return pipe;
}

// An exit hook, so WriteAtEnd is called while a break is ending the program. The results go to
// standard error for the pattern to match.
void WriteAsTheBreakEnds(int) {
  const auto began = std::chrono::steady_clock::now();
  // A page read frees room for what follows; the full pipe uses up the
  // break's time, so it comes second.
  const FullPipe room = FillPipe();
  char page[4096];
  (void)!read(room.Read, page, sizeof page);
  const bool roomy = platform::WriteAtEnd(room.Write, "the screen");
  // FullPipe has no destructor, so the read end stays open and the write meets a full pipe, not a
  // broken one.
  const bool full = platform::WriteAtEnd(FillPipe().Write, "the screen");
  const bool soon = std::chrono::steady_clock::now() - began < std::chrono::seconds(1);
  std::fprintf(stderr, "room %d full %d soon %d\n", roomy, full, soon);
}

TEST(ProgramExit, ABreaksLastWritesTakeWhatGoesOutAndGiveUpOnAReaderThatReadsNothing) {
  EXPECT_EXIT(
      {
        PrepareScreen();
        platform::SetExitHook(WriteAsTheBreakEnds);
        platform::g_BreakPending = 1;
        platform::Write("never written");
      },
      ::testing::ExitedWithCode(255), "room 1 full 0 soon 1\n");
}

// No break is ending this process, so the write has to hold out until the reader starts, 300 ms
// later, and nothing may be lost or reordered.
TEST(ProgramExit, AtANormalEndTheLastWriteWaitsForASlowReader) {
  const FullPipe pipe = FillPipe();
  ASSERT_FALSE(pipe.Held.empty());
  std::string all;
  // Well past the short while a break's writes get.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buffer[65536];
    for (ssize_t n; (n = read(pipe.Read, buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(platform::WriteAtEnd(pipe.Write, "the screen\n"));
  // Gives the reader its end of file; without this its loop, and the join, would wait forever.
  close(pipe.Write);
  reader.join();
  close(pipe.Read);
  EXPECT_EQ(all, pipe.Held + "the screen\n");
}

// A child process with standard output into a pipe and standard input from
// /dev/null: what it writes, and how it ended.
struct ChildResult {
  std::string Output;
  // Stays -1 when no pipe could be made or a signal ended the child.
  int Code = -1;
};

// Runs body in a forked child and collects its output until the pipe closes. The body is expected
// to end the process itself; 99 shows that it returned.
template <typename Body>
ChildResult RunChild(Body body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(fds[0]);
    body();
    _exit(99);
  }
  // While the parent held this end too, the read loop below would never see the end of the file.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  // Read to the end before waiting: a child with more to write than the pipe holds would otherwise
  // never finish.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.Output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.Code = WEXITSTATUS(status);
  return result;
}

// Blank rows above the first text are dropped, blanks at the start of a row are kept, and rows 13
// to 48 give the 36 bare line ends before "last".
TEST(TerminalStartup, WithoutATerminalTheFinalScreenIsWrittenAsText) {
  const ChildResult run = RunChild([] {
    platform::TerminalStartup();
    // Not a terminal: 50 rows.
    if (platform::ScreenRows() != 50) platform::ProgramExit(98);
    platform::GotoXY(3, 10);
    platform::Write("Usage : TRAXO");
    platform::GotoXY(1, 12);
    platform::Write("\xC9\xCD\xBB \xE1");
    platform::GotoXY(1, 49);
    platform::Write("last");
    platform::ProgramExit(1);
  });
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Output, "  Usage : TRAXO\n\n\u2554\u2550\u2557 \u00DF\n" + std::string(36, '\n') + "last\n");
}

TEST(TerminalStartup, WithoutATerminalABreakDuringACallThatBlocksEndsWith255AndTheScreen) {
  const ChildResult run = RunChild([] {
    platform::TerminalStartup();
    platform::Write("busy");
    // The child keeps the write end open, so the read blocks instead of finding the end of the
    // file.
    int never[2];
    if (pipe(never) != 0) platform::ProgramExit(97);
    kill(getpid(), SIGINT);  // Ctrl-C, as from a terminal or a kill
    // A read of what never comes: the break ends the program from the
    // presenter's thread.
    char byte = 0;
    std::size_t moved = 0;
    platform::BlockRead(never[0], &byte, 1, moved);
    platform::Write(" more");
    platform::ProgramExit(0);
  });
  EXPECT_EQ(run.Code, 255);
  EXPECT_EQ(run.Output, "busy^C\n");
}

// The cursor is back on row 3 when the error comes, yet the report follows row 30, the last one
// with text. Byte 0xE1 has to come out as UTF-8 on both outputs.
TEST(TerminalStartup, WithoutATerminalTheReportIsTheLastLineOfTheTextAndGoesToStandardError) {
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  const ChildResult run = RunChild([&] {
    dup2(errors[1], STDERR_FILENO);
    platform::TerminalStartup();
    platform::GotoXY(1, 30);
    platform::Write("Copying");
    platform::GotoXY(1, 3);
    platform::RunTimeError(5, "create", "C:\\OUT\\\xE1.TXT");
  });
  // With the child gone as well, no writer is left, so the read returns 0 instead of blocking if
  // no report came.
  close(errors[1]);
  char buffer[256];
  const ssize_t n = read(errors[0], buffer, sizeof buffer);
  close(errors[0]);
  EXPECT_EQ(run.Code, 5);
  EXPECT_EQ(run.Output, "Copying\nRuntime error 5 at create C:\\OUT\\\u00DF.TXT.\n");
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "Runtime error 5 at create C:\\OUT\\\u00DF.TXT.\n");
}

// std::exit runs the same exit handlers as a return from main; the _exit in RunChild would skip
// them.
TEST(TerminalStartup, ReturningFromMainStillWritesTheScreen) {
  const ChildResult run = RunChild([] {
    platform::TerminalStartup();
    platform::Write("done");
    std::exit(0);
  });
  EXPECT_EQ(run.Code, 0);
  EXPECT_EQ(run.Output, "done\n");
}

// The byte sent through go comes only after the parent has closed its ends of out, so the child's
// last write surely finds no reader. Neither a signal nor a failed write may replace code 3.
TEST(TerminalStartup, AReaderThatHasGoneDoesNotChangeTheExitCode) {
  int out[2], go[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    // The child's own copy of the read end would count as a reader.
    close(out[0]);
    close(out[1]);
    platform::TerminalStartup();
    platform::Write("lost");
    char byte;
    (void)!read(go[0], &byte, 1);  // the reader has gone by now
    platform::ProgramExit(3);
  }
  close(out[0]);
  close(out[1]);
  (void)!write(go[1], "g", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  close(go[0]);
  close(go[1]);
}

TEST(CommandLine, ParametersAreOneBasedAndMissingOnesAreEmpty) {
  char program[] = "traxo";
  char source[] = "*.TXT";
  char dest[] = "D:\\BACKUP";
  char flag[] = "-V";
  char* argv[] = {program, source, dest, flag, nullptr};
  platform::SetCommandLine(4, argv);
  EXPECT_EQ(platform::ParamCount(), 3);
  EXPECT_EQ(platform::ParamStr(0), "traxo");
  EXPECT_EQ(platform::ParamStr(1), "*.TXT");
  EXPECT_EQ(platform::ParamStr(3), "-V");
  EXPECT_EQ(platform::ParamStr(4), "");
  EXPECT_EQ(platform::ParamStr(-1), "");

  // The list holds parameters only, without the program's name, so its first entry is number 1.
  platform::SetCommandLine(std::vector<std::string>{"ONE"});
  EXPECT_EQ(platform::ParamCount(), 1);
  EXPECT_EQ(platform::ParamStr(1), "ONE");
  EXPECT_EQ(platform::ParamStr(2), "");
}

}  // namespace
