// The pseudo-terminal harness tried on the shell and small tools, whose output
// is known byte for byte, before it judges anything of ours.
#include "support/pty_harness.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using harness::ExitStatus;
using harness::PtyProcess;
using harness::Rgb;
using harness::RunOptions;
using harness::TermCell;
using platform::ColourDepth;

// The script becomes a single argument after -c, so the shell parses it whole and quoting inside
// it is the script's own. Callers adjust the returned options, such as depth, directory or user,
// before they start a PtyProcess from them.
RunOptions Shell(std::string script, int columns = 80, int rows = 25) {
  RunOptions options;
  options.Program = "/bin/sh";
  options.Args = {"-c", std::move(script)};
  options.Columns = columns;
  options.Rows = rows;
  return options;
}

// Nothing here removes the directory again: each caller does so at its end. With rmdir that works
// only once the directory is empty, so a test must first delete what it put there.
std::string MakeTempDir() { return harness::MakeScratchDir("traxo-harness.").string(); }

TEST(PtyHarness, DecodesCharactersColoursAndBlinkAsTheTerminalShowsThem) {
  // Indexed colours go through the VGA-themed palette, RGB stays as sent,
  // reverse swaps, and a colour never named is the terminal's default.
  PtyProcess p(Shell(
      "printf "
      "'\\033[31mR\\033[38;5;21mB\\033[48;2;1;2;3mC\\033[0;5;94mK\\033[0;7;32;41mV\\033[0m\\342\\226\\221 "
      "\\303\\237'"));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitExit().Exited);
  // One expected cell. An index of 0 or more is a palette entry, -1 marks a colour sent as RGB and
  // -2 the terminal's default, so two cells of equal colour can still be told apart by how the
  // colour was chosen.
  struct Case {
    int Column;
    char32_t Char;
    Rgb Fg, Bg;
    int FgIndex, BgIndex;
    bool Blink;
  };
  const Rgb defaultFg = RunOptions{}.DefaultFg, defaultBg = RunOptions{}.DefaultBg;
  // Each case follows from the attributes left by the sequences before it. C keeps B's foreground
  // 21 because only the background is set in between. K starts with a reset, then 94 is bright
  // blue, 8 + 4 = 12. V asks for green (2) on red (1), and reverse turns that into foreground 1,
  // background 2.
  const Case cases[] = {
      {1, U'R', {0xAA, 0, 0}, defaultBg, 1, -2, false},
      {2, U'B', {0, 0, 0xFF}, defaultBg, 21, -2, false},
      {3, U'C', {0, 0, 0xFF}, {1, 2, 3}, 21, -1, false},
      {4, U'K', {0x55, 0x55, 0xFF}, defaultBg, 12, -2, true},
      {5, U'V', {0xAA, 0, 0}, {0, 0xAA, 0}, 1, 2, false},
      {6, U'░', defaultFg, defaultBg, -2, -2, false},
      {7, U' ', defaultFg, defaultBg, -2, -2, false},
      {8, U'ß', defaultFg, defaultBg, -2, -2, false},
      {9, U' ', defaultFg, defaultBg, -2, -2, false},  // never written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.Column));
    const TermCell cell = p.Cell(c.Column, 1);
    EXPECT_EQ(cell.Char, c.Char);
    EXPECT_EQ(harness::ToHex(cell.Fg), harness::ToHex(c.Fg));
    EXPECT_EQ(harness::ToHex(cell.Bg), harness::ToHex(c.Bg));
    EXPECT_EQ(cell.FgIndex, c.FgIndex);
    EXPECT_EQ(cell.BgIndex, c.BgIndex);
    EXPECT_EQ(cell.Blink, c.Blink);
  }
  // The blank in column 7 stays because text follows it, while the unwritten columns after the
  // last character are dropped. Eight characters were printed, though two of them took several
  // bytes, so the cursor stands in column 9.
  EXPECT_EQ(p.RowText(1), "RBCKV░ ß");
  EXPECT_EQ(p.CursorColumn(), 9);
  EXPECT_EQ(p.CursorRow(), 1);
}

TEST(PtyHarness, ACharacterSplitBetweenTwoReadsDecodesWhole) {
  // The pauses let the three UTF-8 bytes of one character (E2 96 91) arrive apart. The decoder
  // must keep an unfinished sequence from one read to the next, or the row would show replacement
  // characters instead.
  PtyProcess p(Shell("printf 'a\\342'; sleep 0.3; printf '\\226'; sleep 0.3; printf '\\221b'"));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitForText(1, "a"));
  EXPECT_TRUE(p.WaitExit().Exited);
  EXPECT_EQ(p.RowText(1), "a░b");
}

TEST(PtyHarness, ThePtyHasTheChosenSizeDirectoryAndEnvironment) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  struct Case {
    int Columns, Rows;
    ColourDepth Depth;
    const char* Expected;
  };
  const Case cases[] = {
      {80, 50, ColourDepth::kTrueColour, "50 80 xterm-256color truecolor"},
      {80, 25, ColourDepth::k256, "25 80 xterm-256color -"},
      {60, 20, ColourDepth::k16, "20 60 xterm -"},
  };
  for (const Case& c : cases) {
    // stty prints rows before columns, so an 80 by 50 terminal gives "50 80". The expansion of
    // COLORTERM prints "-" when the variable is unset or empty, which keeps the third field
    // present in each case.
    RunOptions options = Shell("printf '%s %s %s\\n' \"$(stty size)\" \"$TERM\" \"${COLORTERM:--}\"; pwd",
                               c.Columns, c.Rows);
    options.Depth = c.Depth;
    options.WorkDir = dir;
    PtyProcess p(options);
    ASSERT_TRUE(p.Started()) << p.StartError();
    EXPECT_TRUE(p.WaitExit().Exited);
    EXPECT_EQ(p.RowText(1), c.Expected);
    // The path has to fit on one row, 60 columns in the narrowest case; a longer temporary
    // directory would wrap and fail here.
    EXPECT_EQ(p.RowText(2), dir);
  }
  rmdir(dir.c_str());
}

TEST(PtyHarness, AResizeReachesThePtyAndTheEmulator) {
  // The read holds the shell until the newline is sent, so stty cannot run before the resize.
  // Waiting for "ready" shows that the script has come that far.
  PtyProcess p(Shell("echo ready; read line; stty size", 80, 25));
  ASSERT_TRUE(p.WaitForText(1, "ready"));
  p.Resize(60, 20);
  p.SendKeys("\n");
  EXPECT_TRUE(p.WaitExit().Exited);
  // Row 1 holds "ready", the terminal's echo of the newline uses up row 2, and the new size is
  // printed on row 3.
  EXPECT_EQ(p.RowText(3), "20 60") << p.ScreenText();
  EXPECT_EQ(p.Columns(), 60);
  EXPECT_EQ(p.Rows(), 20);
}

TEST(PtyHarness, ReportsExitCodesSignalsAndKillsAHungChild) {
  {
    PtyProcess p(Shell("exit 3"));
    const ExitStatus status = p.WaitExit();
    EXPECT_TRUE(status.Exited);
    EXPECT_EQ(status.Code, 3);
    EXPECT_FALSE(status.TimedOut);
  }
  {
    // $$ is the shell's own process, so the direct child dies by the signal and the status must
    // report a signal, not an exit code.
    PtyProcess p(Shell("kill -TERM $$; sleep 5"));
    const ExitStatus status = p.WaitExit();
    EXPECT_TRUE(status.Signalled);
    EXPECT_EQ(status.Signal, SIGTERM);
  }
  {
    // The shell's own child (sleep) goes too: nothing is left holding the pty.
    PtyProcess p(Shell("sleep 60; echo late"));
    ASSERT_TRUE(p.Started());
    // Taken while the child runs, for the waitpid below.
    const pid_t pid = p.Pid();
    const ExitStatus status = p.WaitExit(300ms);
    EXPECT_TRUE(status.TimedOut);
    EXPECT_TRUE(status.Signalled);
    EXPECT_EQ(status.Signal, SIGKILL);
    EXPECT_FALSE(p.Running());
    // Cleared so that an ECHILD left by an earlier call cannot pass the check. With WNOHANG, 0
    // would mean the child still runs and its pid that it had not been reaped until now; -1 with
    // ECHILD means WaitExit already collected it.
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the child is left as a zombie";
    EXPECT_EQ(errno, ECHILD);
  }
  {
    // exec puts sleep in the shell's place, so the signals reach the very process that is waited
    // for. Stopping and continuing must leave it alive, or the final status would not name SIGHUP.
    PtyProcess p(Shell("exec sleep 60"));
    ASSERT_TRUE(p.Started());
    p.Signal(SIGSTOP);
    p.Signal(SIGCONT);
    p.Signal(SIGHUP);
    const ExitStatus status = p.WaitExit();
    EXPECT_TRUE(status.Signalled);
    EXPECT_EQ(status.Signal, SIGHUP);
  }
  {
    RunOptions options;
    options.Program = "/nonexistent/program";
    // A program that cannot be executed is a failed start with the system's error text, not a
    // child that ran and exited with some code.
    PtyProcess p(options);
    EXPECT_FALSE(p.Started());
    EXPECT_NE(p.StartError().find("No such file"), std::string::npos) << p.StartError();
  }
}

TEST(PtyHarness, KeysAndTerminalRepliesReachTheChild) {
  // Raw bytes arrive as sent; a cursor position query is answered like a real
  // terminal's (the cursor at column 7, row 3).
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  // Raw mode is set before "ready" is printed, so keys sent after it are neither echoed nor held
  // back for a line end, which the F10 sequence lacks. Each dd takes exactly the bytes expected: 5
  // for the key, 6 for the reply ESC [ 3 ; 7 R. The reply goes to a file until stty sane restores
  // normal output, then is shown on row 10, and the file is removed so that rmdir can succeed.
  RunOptions options = Shell(
      "stty raw -echo; printf 'ready\\r\\n'; dd bs=1 count=5 2>/dev/null | od -An -tx1; "
      "printf '\\033[3;7H\\033[6n'; dd bs=1 count=6 2>/dev/null | od -An -tx1 > reply; stty sane; "
      "printf '\\033[10;1H'; cat reply; rm reply");
  options.WorkDir = dir;
  PtyProcess p(options);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitForText(1, "ready")) << p.ScreenText();
  p.SendKeys("\x1b[21~");
  ASSERT_TRUE(p.WaitForText(2, "1b 5b 32 31 7e")) << p.ScreenText();
  EXPECT_TRUE(p.WaitExit().Exited);
  EXPECT_EQ(p.RowText(10), " 1b 5b 33 3b 37 52") << p.ScreenText();
  rmdir(dir.c_str());
}

TEST(PtyHarness, StandardInputCanComeFromAPipeOrAFile) {
  {
    RunOptions options = Shell("[ -t 0 ] && echo tty || echo notty; tr a-z A-Z");
    options.Stdin = harness::StdinFrom::kPipe;
    PtyProcess p(options);
    p.WriteStdin("piped keys\n");
    // tr reads until end of file, so without this close the child would not end by itself.
    p.CloseStdin();
    EXPECT_TRUE(p.WaitExit().Exited);
    EXPECT_EQ(p.RowText(1), "notty");
    EXPECT_EQ(p.RowText(2), "PIPED KEYS");
  }
  {
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/keys";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the child opens it.
    std::ofstream(path) << "from a file\n";
    RunOptions options = Shell("[ -t 1 ] && echo tty || echo notty; cat");
    options.Stdin = harness::StdinFrom::kFile;
    options.StdinPath = path;
    PtyProcess p(options);
    EXPECT_TRUE(p.WaitExit().Exited);
    EXPECT_EQ(p.RowText(1), "tty");  // standard output stays the terminal
    EXPECT_EQ(p.RowText(2), "from a file");
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
}

TEST(PtyHarness, EveryByteIsReadEvenWhenTheChildEndsAtOnce) {
  // 200000 bytes and no line end: the last one comes after the writer is gone.
  PtyProcess p(Shell("head -c 200000 /dev/zero | tr '\\0' x; printf E", 80, 25));
  EXPECT_TRUE(p.WaitExit().Exited);
  EXPECT_EQ(p.BytesReceived(), 200001u);
  // 200001 characters wrap into 2501 rows: the last row holds one "E".
  EXPECT_EQ(p.RowText(25), "E");
  EXPECT_EQ(p.ScrolledRows(), 2501 - 25);
}

TEST(PtyHarness, SeesScrollingAndTheAlternateScreen) {
  {
    PtyProcess p(Shell("seq 30", 80, 25));
    EXPECT_TRUE(p.WaitExit().Exited);
    // The line end after "30" moves the cursor to a 31st line, so 31 - 25 = 6 rows leave the
    // screen and "7" is at the top.
    EXPECT_EQ(p.ScrolledRows(), 6);
    EXPECT_EQ(p.RowText(1), "7");
    EXPECT_FALSE(p.UsedAlternateScreen());
  }
  {
    PtyProcess p(Shell("printf 'normal\\033[?1049halt\\033[?1049l'", 80, 25));
    EXPECT_TRUE(p.WaitExit().Exited);
    EXPECT_TRUE(p.UsedAlternateScreen());
    EXPECT_FALSE(p.OnAlternateScreen());
    // Leaving the alternate screen brings back the normal one, so "alt" must not appear in the
    // row.
    EXPECT_EQ(p.RowText(1), "normal");
  }
}

TEST(PtyHarness, MeasuresTheChildsProcessorTime) {
  // The loop uses only shell builtins, so the time is spent in the child itself and not in
  // processes it starts.
  PtyProcess p(Shell("while :; do :; done"));
  ASSERT_TRUE(p.Started());
  // Waits for processor time, not clock time: a busy machine may need much longer than 0.2 s to
  // grant it, hence the wide limit.
  ASSERT_TRUE(p.WaitFor([&] { return p.CpuSeconds() >= 0.2; }, 20s)) << p.CpuSeconds();
  p.Signal(SIGSTOP);
  p.Pump(50ms);  // the stop takes effect
  const double stopped = p.CpuSeconds();
  p.Pump(300ms);
  EXPECT_LT(p.CpuSeconds() - stopped, 0.02) << "a stopped child does not run";
  // SIGKILL ends even a stopped process, so no SIGCONT is needed. The processor time must remain
  // readable after the child has been collected.
  p.Signal(SIGKILL);
  const ExitStatus status = p.WaitExit();
  EXPECT_TRUE(status.Signalled);
  EXPECT_GE(p.CpuSeconds(), stopped);
}

TEST(PtyHarness, RunsAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  // Each command prints one row, so rows 1 to 4 can be checked separately. The error text of touch
  // is discarded, which leaves "denied" as the only output when the write fails.
  RunOptions options = Shell(
      "id -u; id -g; id -G; touch /root/traxo-harness-probe 2>/dev/null || echo denied");
  options.Uid = 65534;
  options.Gid = 65534;
  options.WorkDir = "/tmp";
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();
  EXPECT_TRUE(p.WaitExit().Exited);
  EXPECT_EQ(p.RowText(1), "65534");
  EXPECT_EQ(p.RowText(2), "65534");
  EXPECT_EQ(p.RowText(3), "65534");  // no supplementary group of root's kept
  EXPECT_EQ(p.RowText(4), "denied");
}

// A build tree in a directory only its owner may enter (what mktemp -d
// makes): a run as another user starts a copy of the program from where that
// user may reach it.
TEST(PtyHarness, StartsAProgramInAPrivateDirectoryForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string hidden = dir + "/traxo";
  std::filesystem::copy_file(TRAXO_BINARY, hidden);
  RunOptions options;
  options.Program = hidden;
  options.Args = {"--version"};
  options.Uid = 65534;
  options.Gid = 65534;
  options.WorkDir = "/tmp";
  {
    PtyProcess p(options);
    // Only expected, not asserted, so that a failed start still reaches the removal of the
    // directory at the end.
    EXPECT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    EXPECT_TRUE(status.Exited && status.Code == 0) << status;
    EXPECT_EQ(p.RowText(1), "TRAXO v4.2\xC3\x9F");
  }
  std::filesystem::remove_all(dir);
}

// A screen of yellow on blue with "Aß" at column 5, row 2, and what a
// presenter of each depth sends for it.
harness::ExpectedScreen YellowOnBlue() {
  harness::ExpectedScreen screen;
  screen.Rows = 25;
  // In an attribute byte the high half is the background and the low half the foreground: 0x1E is
  // colour 1, blue, under colour 14, yellow. Cells lie row by row from 0, so column 5, row 2 is 1
  // * 80 + 4 = 84.
  screen.Cells.assign(25 * 80, platform::Cell{' ', 0x1E});
  screen.Cells[1 * 80 + 4] = {'A', 0x1E};
  screen.Cells[1 * 80 + 5] = {0xE1, 0x1E};
  screen.Cells[1 * 80 + 6] = {0xFF, 0x1E};  // CP437's other blank
  return screen;
}

TEST(ScreenMatches, AcceptsTheScreenInEachDepthAndNamesTheFirstDifference) {
  // Colours is a printf escape, hence the doubled backslashes: the shell's printf, not the C++
  // compiler, makes the ESC byte.
  struct Case {
    ColourDepth Depth;
    const char* Colours;
  };
  const Case cases[] = {
      {ColourDepth::kTrueColour, "\\033[38;2;255;255;85;48;2;0;0;170m"},
      {ColourDepth::k256, "\\033[38;5;227;48;5;19m"},
      {ColourDepth::k256, "\\033[93;44m"},  // the base colours of the same names
      {ColourDepth::k16, "\\033[93;44m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Colours);
    // The colours are set before the erase, which fills the screen with the current background and
    // so makes the blanks blue. The last two bytes are a no-break space, the counterpart of 0xFF.
    // The terminal has 3 rows against the screen's 25, and the match must hold for the rows it
    // has.
    PtyProcess p(
        Shell(std::string("printf '") + c.Colours + "\\033[2J\\033[2;5HA\\303\\237\\302\\240'", 80, 3));
    ASSERT_TRUE(p.WaitExit().Exited);
    harness::ExpectedScreen screen = YellowOnBlue();
    EXPECT_TRUE(harness::ScreenMatches(p, screen, c.Depth));
    // A blank's foreground is not seen, so it may differ.
    screen.Cells[0] = {' ', 0x10};
    EXPECT_TRUE(harness::ScreenMatches(p, screen, c.Depth));
    // Light red in place of yellow on the same blue. Cell 85 is column 6, row 2, and since it
    // shows a character its foreground counts.
    screen.Cells[1 * 80 + 5].Attr = 0x1C;
    const ::testing::AssertionResult result = harness::ScreenMatches(p, screen, c.Depth);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("column 6, row 2 (foreground)"), std::string::npos)
        << result.message();
  }
}

TEST(ScreenMatches, RejectsColoursOfTheWrongDepthOrOrderAndStaleRows) {
  // Fault is the place and kind of the first difference. A wrong background shows at once in
  // column 1, row 1, but a wrong foreground or blink is not seen on a blank, so those are first
  // named at the "A" in column 5, row 2.
  struct Case {
    ColourDepth Depth;
    const char* Output;
    const char* Fault;
  };
  const char* const yellowOnBlue = "\\033[38;2;255;255;85;48;2;0;0;170m";
  const Case cases[] = {
      // A 16-colour terminal cannot show RGB, even the right one.
      {ColourDepth::k16, yellowOnBlue, "column 1, row 1 (background)"},
      // ANSI 41 is red: PC colour 1 (blue) sent without reordering.
      {ColourDepth::k16, "\\033[93;41m", "column 1, row 1 (background)"},
      // Black left to the terminal's default background.
      {ColourDepth::kTrueColour, "\\033[38;2;255;255;85;49m", "column 1, row 1 (background)"},
      {ColourDepth::kTrueColour, "\\033[39;48;2;0;0;170m", "column 5, row 2 (foreground)"},
      // Blinking where the screen does not.
      {ColourDepth::kTrueColour, "\\033[5;38;2;255;255;85;48;2;0;0;170m", "column 5, row 2 (blinking)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Output);
    PtyProcess p(
        Shell(std::string("printf '") + c.Output + "\\033[2J\\033[2;5HA\\303\\237\\302\\240'", 80, 5));
    ASSERT_TRUE(p.WaitExit().Exited);
    const ::testing::AssertionResult result = harness::ScreenMatches(p, YellowOnBlue(), c.Depth);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(c.Fault), std::string::npos) << result.message();
  }
  {
    // A row below a 4-row screen that still shows text from before.
    PtyProcess p(Shell(std::string("printf '") + yellowOnBlue +
                           "\\033[2J\\033[2;5HA\\303\\237\\302\\240\\033[5;1Hstale'",
                       80, 5));
    ASSERT_TRUE(p.WaitExit().Exited);
    harness::ExpectedScreen screen = YellowOnBlue();
    screen.Rows = 4;
    // The cells must shrink with the row count. Row 5 then lies outside the expected screen, and
    // only the check for blank rows below, on by default, can object to it.
    screen.Cells.resize(4 * 80);
    EXPECT_TRUE(harness::ScreenMatches(p, screen, ColourDepth::kTrueColour, /*blankBelow=*/false));
    const ::testing::AssertionResult result = harness::ScreenMatches(p, screen, ColourDepth::kTrueColour);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("row 5 lies below the 4-row screen but shows \"stale\""),
              std::string::npos)
        << result.message();
  }
}

TEST(ScreenMatches, ExpectedIndicesFollowTheNearestColourInEachDepth) {
  // PC 1 is blue, ANSI 4; PC 6 brown is the ANSI "yellow" 3; the 256-colour
  // choices are the cube or grey entries nearest to the VGA colours.
  const int expected16[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // A cube entry is 16 + 36r + 6g + b with steps 0, 95, 135, 175, 215 and 255. Brown (170, 85, 0)
  // is nearest to steps 3, 1, 0, giving 16 + 108 + 6 = 130. Light grey, 170 in each part, is
  // nearer to the grey 168 at 248 than to the cube's 175.
  const int expected256[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(harness::ExpectedIndex(pc, ColourDepth::k16), expected16[pc]) << pc;
    EXPECT_EQ(harness::ExpectedIndex(pc, ColourDepth::k256), expected256[pc]) << pc;
    // The terminal's palette holds the VGA colours in its first 16 entries, so this depth shows
    // them exactly; the 256-colour entries are only near.
    EXPECT_EQ(harness::ShownColour(pc, ColourDepth::k16), harness::VgaColour(pc)) << pc;
  }
}

}  // namespace
