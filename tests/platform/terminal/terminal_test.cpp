// The presenter on a real pseudo-terminal: a forked child starts the console
// on it, draws and ends; the parent plays what arrived into an emulator and
// looks at the terminal's modes afterwards.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

class PtyChild {
 public:
  PtyChild(int rows, int columns, const std::function<void()>& body) : rows_(rows), columns_(columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    // The modes are read before the child exists: read after the fork, they
    // could already be the child's raw ones.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    tcgetattr(master_, &modesBefore_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(98);
      setenv("COLORTERM", "truecolor", 1);
      body();
      _exit(99);
    }
    close(slave);
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Send(std::string_view bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Reads output until `done` holds, the child has closed the terminal, or
  // ten seconds have passed.
  bool ReadUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (closed_ || Clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool ReadUntilText(std::string_view text) {
    return ReadUntil([&] { return output_.find(text) != std::string::npos; });
  }
  // Reads everything to the end and reaps the child.
  int Finish() {
    ReadUntil([] { return false; });
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  std::string Row(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
      const char32_t c = cell.chars[0] ? cell.chars[0] : U' ';
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  VTermScreenCell CellAt(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  // 1-based, as the console counts.
  std::pair<int, int> Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.col + 1, pos.row + 1};
  }
  termios Modes() const {
    termios modes{};
    tcgetattr(master_, &modes);
    return modes;
  }
  const termios& ModesBefore() const { return modesBefore_; }
  const std::string& Output() const { return output_; }

 private:
  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  bool closed_ = false;
  std::string output_;
  termios modesBefore_{};
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Terminal, TheModeInForceAtStartComesFromTheTerminalsRows) {
  const std::pair<int, int> cases[] = {{24, 25}, {25, 25}, {26, 50}, {60, 50}};
  for (const auto& [terminalRows, screenRows] : cases) {
    PtyChild child(terminalRows, 80, [] {
      platform::TerminalStartup();
      platform::ProgramExit(platform::ScreenRows());
    });
    ASSERT_TRUE(child.Started());
    const int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), screenRows) << terminalRows << " terminal rows";
  }
}

TEST(Terminal, TheFinalScreenStaysOnTheNormalScreenWithThePromptBelowIt) {
  PtyChild child(25, 80, [] {
    platform::TerminalStartup();
    platform::SetForeground(14);
    platform::SetBackground(1);
    platform::ClearScreen();
    platform::Write("Copying");
    platform::GotoXY(30, 10);
    platform::ReadKey();  // the frame goes out before the wait
    platform::SetScreenMode(platform::kMode25Lines);
    platform::GotoXY(1, 24);
    platform::Write("TRAXO Finished");
    platform::ProgramExit(0);
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.ReadUntil([&] {
    return child.Output().ends_with("\x1b[?2026l") && child.Cursor() == std::make_pair(30, 10);
  })) << "cursor at "
      << child.Cursor().first << "," << child.Cursor().second;
  EXPECT_EQ(child.Row(1), "Copying");
  const VTermScreenCell cell = child.CellAt(80, 25);  // the blue reaches the last cell
  EXPECT_TRUE(VTERM_COLOR_IS_RGB(&cell.bg) && cell.bg.rgb.blue == 0xAA && cell.bg.rgb.red == 0);
  // Raw keyboard while the program runs; Ctrl-C stays a signal.
  const termios running = child.Modes();
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(running.c_lflag & ISIG, 0u);

  child.Send("k");
  const int status = child.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.Row(24), "TRAXO Finished");
  EXPECT_EQ(child.Row(1), "");
  EXPECT_EQ(child.Cursor(), std::make_pair(1, 25));
  EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore()));

  const std::string& out = child.Output();
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?47h"), std::string::npos);
  EXPECT_EQ(Count(out, "\x1b[?2026h"), Count(out, "\x1b[?2026l"));
  EXPECT_GE(Count(out, "\x1b[?2026h"), 2);
  // After the last frame: default colours, the cursor shown, a line end
  // (which the terminal's output processing may turn into CR CR LF).
  const std::string tail = out.substr(out.rfind("\x1b[?2026l"));
  EXPECT_TRUE(tail.starts_with("\x1b[?2026l\x1b[0m\x1b[?25h\r")) << tail;
  EXPECT_EQ(tail.find_first_not_of("\r\n", 19), std::string::npos) << tail;
}

TEST(Terminal, CtrlCEndsTheProgramWithCaretCAnd255) {
  PtyChild child(25, 80, [] {
    platform::TerminalStartup();
    platform::GotoXY(1, 5);
    platform::Write("Copying");
    platform::ReadKey();
    platform::ProgramExit(0);
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.ReadUntilText("Copying"));
  child.Send("\x03");
  const int status = child.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(child.Row(5), "Copying^C");
  EXPECT_EQ(child.Cursor(), std::make_pair(1, 6));
  EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore()));
}

TEST(Terminal, TerminationSignalsGiveTheTerminalBackAndEndTheProgram) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    PtyChild child(25, 80, [] {
      platform::TerminalStartup();
      platform::SetTextAttr(0x4F);
      platform::Write("Working");
      platform::ReadKey();
      platform::ProgramExit(0);
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadUntilText("Working"));
    kill(child.Pid(), signal);
    const int status = child.Finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    if (signal == SIGTERM) {
      EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore()));
      EXPECT_EQ(child.Cursor(), std::make_pair(1, 2));
      const std::string& out = child.Output();
      EXPECT_NE(out.find("\x1b[0m\x1b[?7h\x1b[?25h", out.rfind("Working")), std::string::npos);
    }
  }
}

// A frame given up part way, for the program's end, on a terminal that takes
// nothing: once the terminal reads again, the last frame has drawn the whole
// screen, not only what differs from the frame that never arrived whole.
TEST(Terminal, AFrameCutShortIsFollowedByAWholeScreen) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string rowOfA(80, 'a'), rowOfB(80, 'b');
  PtyChild child(25, 80, [&] {
    platform::TerminalStartup();
    for (int row = 1; row <= 24; ++row) {
      platform::GotoXY(1, row);
      platform::Write(rowOfA);
    }
    platform::ReadKey();
    for (int row = 1; row <= 24; ++row) {
      platform::GotoXY(1, row);
      platform::Write(rowOfB);
    }
    {
      // Away from the console: the thread's frame of the b rows waits.
      platform::BlockingCall away;
      usleep(300'000);
    }
    (void)!write(ready[1], "x", 1);
    platform::ProgramExit(0);
  });
  ASSERT_TRUE(child.Started());
  close(ready[1]);
  ASSERT_TRUE(child.ReadUntil([&] { return child.Row(24) == rowOfA; }));
  // The terminal stops taking output: its buffer filled with NULs, which
  // show nothing.
  const std::string path = "/proc/" + std::to_string(child.Pid()) + "/fd/1";
  const int filler = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  // The kernel moves what it holds on to the reading side as that has room,
  // so the filling goes on until no room comes back for a while.
  const std::string zeros(4096, '\0');
  pollfd room{filler, POLLOUT, 0};
  do {
    while (write(filler, zeros.data(), zeros.size()) > 0) {
    }
  } while (poll(&room, 1, 200) > 0);
  close(filler);
  child.Send("k");
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const int status = child.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(child.Row(row), rowOfB) << "row " << row;
}

TEST(Terminal, KeysArriveOneByOneAndDecoded) {
  PtyChild child(25, 80, [] {
    platform::TerminalStartup();
    platform::Write("ready");
    for (int i = 0; i < 4; ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "%02X ", static_cast<unsigned char>(platform::ReadKey()));
      platform::GotoXY(1 + 3 * i, 2);
      platform::Write(text);
    }
    platform::ProgramExit(0);
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.ReadUntilText("ready"));
  child.Send("\x1b[Ax\r");  // no line end needed, and Enter is 13
  const int status = child.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(child.Row(2), "00 48 78 0D");
}

// Ctrl-Z needs job control: the child plays the shell, running the program
// as its foreground job, taking the terminal back while the job is stopped and
// continuing it when told to (a line on the terminal).
TEST(Terminal, CtrlZHandsTheTerminalBackUntilTheProgramGoesOn) {
  PtyChild child(25, 80, [] {
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpgrp());
      std::signal(SIGTTOU, SIG_DFL);
      platform::TerminalStartup();
      platform::Write("before");
      platform::ReadKey();
      platform::GotoXY(1, 3);
      platform::Write("after");
      platform::ProgramExit(0);
    }
    setpgid(program, program);
    int status = 0;
    if (waitpid(program, &status, WUNTRACED) != program || !WIFSTOPPED(status)) _exit(90);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    const char marker[] = "[stopped]\r\n";
    (void)!write(STDOUT_FILENO, marker, sizeof marker - 1);
    char line[16];
    (void)!read(STDIN_FILENO, line, sizeof line);
    tcsetpgrp(STDIN_FILENO, program);
    kill(-program, SIGCONT);
    if (waitpid(program, &status, 0) != program) _exit(91);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 92);
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.ReadUntilText("before"));
  child.Send("\x1a");
  ASSERT_TRUE(child.ReadUntilText("[stopped]"));
  // While stopped, the shell has the terminal as it was.
  EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore()));
  const std::size_t stopped = child.Output().size();

  child.Send("c\n");
  // Going on: raw mode again, and the whole screen drawn anew.
  EXPECT_TRUE(child.ReadUntil([&] { return (child.Modes().c_lflag & ICANON) == 0; }));
  EXPECT_TRUE(child.ReadUntil([&] { return child.Output().find("\x1b[2J", stopped) != std::string::npos; }));
  child.Send("k");
  const int status = child.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.Row(1), "before");
  EXPECT_EQ(child.Row(2), "");
  EXPECT_EQ(child.Row(3), "after");
}

}  // namespace
