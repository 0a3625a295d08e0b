// The program's last writes into a pipe that nobody reads: the plain screen at
// the end, the run-time report on standard error, the log line that a break
// cuts short. Ctrl-C while one of them waits ends the program at once with
// 255 and the keyboard's terminal given back; a reader that goes away ends
// the wait with the run's own code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/terminal_checks.h"
#include "support/traxo_exec.h"

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe filled to the brim whose reader never reads: the first write into
// it waits for ever.
struct FullPipe {
  int Read = -1;
  int Write = -1;
  bool Make() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    Read = ends[0];
    Write = ends[1];
    fcntl(Write, F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n; (n = write(Write, block.data(), block.size())) > 0;)
      filled += static_cast<std::size_t>(n);
    fcntl(Write, F_SETFL, 0);
    return filled > 0;
  }
  void CloseRead() {
    if (Read >= 0) close(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0) close(Write);
    Write = -1;
  }
  ~FullPipe() {
    CloseRead();
    CloseWrite();
  }
};

// The system call the program's first thread is in and its first argument
// ("1 0x1 ..." is write on descriptor 1 on x86-64).
std::string SystemCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string text;
  std::getline(in, text);
  return text;
}

bool WaitsWriting(pid_t pid, int fd) {
  const std::string writing = std::to_string(SYS_write) + " 0x" + std::to_string(fd) + " ";
  for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
    if (SystemCall(pid).starts_with(writing)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

ExitStatus WaitEnd(pid_t pid, std::chrono::milliseconds limit) {
  ExitStatus status;
  int raw = 0;
  const auto until = Clock::now() + limit;
  pid_t done = 0;
  while ((done = waitpid(pid, &raw, WNOHANG)) == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (done == 0) {
    status.TimedOut = true;
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
  }
  status.Exited = WIFEXITED(raw);
  status.Code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  status.Signalled = WIFSIGNALED(raw);
  status.Signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return status;
}

struct Case {
  const char* What;
  std::vector<std::string> Args;
  int Held;     // the descriptor that is the full pipe: 1 or 2
  int OwnCode;  // the run's code when the reader goes away
};

const Case kCases[] = {
    // A break during the log line's write: the plain screen after it must
    // not wait on the same pipe.
    {"the log line of a copy", {"SRC/A.DAT", "DEST"}, 1, 74},
    {"the plain screen of a refused run", {"NOPE/*.*", "DEST"}, 1, 66},
    {"the usage screen", {"--help"}, 1, 0},
    {"a run-time report on standard error", {"SRC/A.DAT", "DEST/LINK.DAT"}, 2, 5},
};

class LastWrites : public harness::ScratchTree {
 protected:
  void SetUp() override {
    ScratchTree::SetUp();
    std::ofstream(Src() / "A.DAT") << "some data";
    // A link to nothing as the destination: run-time error 5 at create.
    fs::create_symlink(root_ / "NOWHERE", Dest() / "LINK.DAT");
    keyboard_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keyboard_, 0);
    ASSERT_EQ(grantpt(keyboard_), 0);
    ASSERT_EQ(unlockpt(keyboard_), 0);
    terminal_ = open(ptsname(keyboard_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal_, 0);
    ASSERT_EQ(tcgetattr(terminal_, &found_), 0);
  }
  void TearDown() override {
    if (terminal_ >= 0) close(terminal_);
    if (keyboard_ >= 0) close(keyboard_);
    ScratchTree::TearDown();
  }

  // The program with a terminal as its keyboard (it sets it raw), `held` on
  // the pipe and the other output into a file.
  pid_t Start(const Case& c, const FullPipe& pipe) const {
    std::error_code ignored;
    fs::remove(Dest() / "A.DAT", ignored);
    harness::TraxoExec traxo(c.Args);
    const std::string other = (root_ / "other.out").string();
    const std::string dir = root_.string();
    const pid_t pid = fork();
    if (pid == 0) {
      const int file = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || chdir(dir.c_str()) != 0 || dup2(terminal_, 0) < 0 || dup2(pipe.Write, c.Held) < 0 ||
          dup2(file, 3 - c.Held) < 0)
        _exit(127);
      signal(SIGPIPE, SIG_DFL);  // as a shell would start it
      traxo.Exec();
    }
    return pid;
  }

  // The program of `c` started and seen waiting in its write into the full
  // pipe; -1 when it never was.
  pid_t StartWaiting(const Case& c, FullPipe& pipe) const {
    if (!pipe.Make()) return -1;
    const pid_t pid = Start(c, pipe);
    pipe.CloseWrite();
    if (pid > 0 && !WaitsWriting(pid, c.Held)) {
      ADD_FAILURE() << "never waited writing: " << SystemCall(pid);
      WaitEnd(pid, 0ms);
      return -1;
    }
    return pid;
  }

  bool ModesGivenBack() const {
    termios now{};
    return tcgetattr(terminal_, &now) == 0 && harness::SameModes(now, found_);
  }

  int keyboard_ = -1;
  int terminal_ = -1;
  termios found_{};
};

TEST_F(LastWrites, CtrlCWhileALastWriteWaitsEndsTheProgramAtOnceWith255) {
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    FullPipe pipe;
    const pid_t pid = StartWaiting(c, pipe);
    ASSERT_GT(pid, 0);
    const auto pressed = Clock::now();
    kill(pid, SIGINT);
    const ExitStatus status = WaitEnd(pid, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    RecordProperty("ctrl_c_to_exit_ms_" + std::to_string(++index), static_cast<int>(took.count()));
    EXPECT_TRUE(status.Exited && status.Code == 255) << status;
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(ModesGivenBack()) << "the keyboard's terminal is left raw";
  }
}

TEST_F(LastWrites, AReaderThatGoesAwayEndsTheWaitWithTheRunsOwnCode) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    FullPipe pipe;
    const pid_t pid = StartWaiting(c, pipe);
    ASSERT_GT(pid, 0);
    pipe.CloseRead();
    const ExitStatus status = WaitEnd(pid, 10s);
    EXPECT_TRUE(status.Exited && status.Code == c.OwnCode) << status;
    EXPECT_TRUE(ModesGivenBack()) << "the keyboard's terminal is left raw";
  }
}

}  // namespace
