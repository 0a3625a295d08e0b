// Signals. Ctrl-C, the end and stop signals, resizes and continues are
// blocked in both threads and read by the presenter's thread from a
// signalfd, so no handler runs in the middle of a frame and a drawer stuck in
// a call is no hindrance: Ctrl-C while the drawer waits in a call ends the
// program from that thread, as soon as the drawer is away from the console.
// Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) strike the thread that
// caused them; their handler gives the terminal back from prebuilt bytes and
// dies of the same signal.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/system/break.h"
#include "platform/terminal/frame_encoder.h"
#include "platform/terminal/presenter_state.h"

namespace platform::presenter {
namespace {

// The signals the presenter's thread answers.
constexpr int kAnswered[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCONT, SIGTSTP};

void UnblockOnly(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

void NoHandler(int) {}

// A handler that never runs (the signals are blocked and read), so that no
// answered signal is ever taken as ignored.
void InstallPlaceholder(int signal) {
  struct sigaction action {};
  action.sa_handler = NoHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// A fault: whatever thread caused it. A frame another thread is writing is
// let finish, for a while, so the restore does not land inside it.
void OnFault(int signal) {
  g_dying.store(1);
  const pid_t self = ThisThread();
  for (int i = 0; i < 100; ++i) {
    const pid_t writer = g_writer.load();
    if (writer == 0 || writer == self) break;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  RestoreFromSignal();
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallFaultHandlers() {
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = OnFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signal, &action, nullptr);
  }
}

// The terminal back as the signal handlers give it, the frames stopped.
void GiveBackForSignal(Presenter& p) {
  const bool locked = LockOutputWithin(p, std::chrono::milliseconds(100));
  RestoreFromSignal();
  if (locked) p.Output.unlock();
}

// SIGTERM, SIGHUP, SIGQUIT: give the terminal back, then die of the signal
// as if it had not been caught; Ctrl-\ leaves no core behind.
[[noreturn]] void DieOf(Presenter& p, int signal) {
  g_dying.store(1);
  GiveBackForSignal(p);
  if (signal == SIGQUIT) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  std::signal(signal, SIG_DFL);
  UnblockOnly(signal);
  raise(signal);
  _exit(128 + signal);
}

void ContinueRaw() {
  if (terminal.InRaw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.RawModes);
}

// Ctrl-Z: the shell gets a usable terminal while the program is stopped.
void Suspend(Presenter& p) {
  const bool locked = LockOutputWithin(p, std::chrono::milliseconds(100));
  RestoreFromSignal();
  terminal.TitleLost = true;
  terminal.RedrawAll = true;
  std::signal(SIGTSTP, SIG_DFL);
  UnblockOnly(SIGTSTP);
  raise(SIGTSTP);  // stops here until continued
  const sigset_t answered = AnsweredSignals();
  pthread_sigmask(SIG_BLOCK, &answered, nullptr);
  InstallPlaceholder(SIGTSTP);
  if (locked) p.Output.unlock();
  // The shell may have changed the modes while the program was stopped.
  ContinueRaw();
}

void RedrawAll(Presenter& p) {
  std::lock_guard<std::mutex> guard(p.Output);
  terminal.RedrawAll = true;
}

}  // namespace

sigset_t AnsweredSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kAnswered) sigaddset(&set, signal);
  return set;
}

int TakeOverSignals() {
  // The answered signals are blocked before the thread exists, so it has
  // them blocked too, and read from its signalfd.
  const sigset_t answered = AnsweredSignals();
  for (const int signal : kAnswered) InstallPlaceholder(signal);
  pthread_sigmask(SIG_BLOCK, &answered, nullptr);
  const int signalFd = signalfd(-1, &answered, SFD_NONBLOCK | SFD_CLOEXEC);
  static char altStack[kAltStack];
  SetUpAltStack(altStack, sizeof altStack);
  InstallFaultHandlers();
  std::signal(SIGXFSZ, SIG_IGN);  // an over-limit write fails instead
  return signalFd;
}

void LeaveSignalsToTheHost() {
  const sigset_t answered = AnsweredSignals();
  for (const int signal : kAnswered) std::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &answered, nullptr);
}

void SetUpAltStack(char* memory, std::size_t size) {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  sigaltstack(&stack, nullptr);
}

void RebuildRestoreBytes(int x, int y) {
  const int next = 1 - terminal.Restore.Current.load();
  std::string bytes = terminal.CutTail;
  bytes += "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
  if (terminal.TitlePushed) bytes += kPopTitle;
  int row = 0, column = 0;
  CursorCell(x, y, row, column);
  AppendCursorTo(bytes, row, column);
  if (column != 1) bytes += "\r\n";
  const std::size_t length = std::min(bytes.size(), sizeof terminal.Restore.Bytes[0]);
  std::memcpy(terminal.Restore.Bytes[next], bytes.data(), length);
  terminal.Restore.Length[next] = static_cast<int>(length);
  terminal.Restore.Current.store(next);
}

namespace {

constexpr std::int64_t kRestoreNanos = 100'000'000;

}  // namespace

void RestoreFromSignal() {
  if (g_presenting.load()) {
    const int current = terminal.Restore.Current.load();
    const char* bytes = terminal.Restore.Bytes[current];
    int length = terminal.Restore.Length[current];
    // A terminal that takes nothing must not keep the program from ending.
    const std::int64_t until = NowNanos() + kRestoreNanos;
    while (length > 0) {
      const ssize_t n = write(terminal.OutFd, bytes, static_cast<std::size_t>(length));
      if (n > 0) {
        bytes += n;
        length -= static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const std::int64_t left = until - NowNanos();
      if (n == 0 || errno != EAGAIN || left <= 0) break;
      pollfd room{terminal.OutFd, POLLOUT, 0};
      poll(&room, 1, static_cast<int>((left + 999'999) / 1'000'000));
    }
  }
  // At once: the raw modes change no output handling, and a terminal that
  // takes nothing would never drain.
  if (g_inRaw.load()) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.SavedModes);
}

bool AnswerSignals(Presenter& p) {
  bool look = false;
  signalfd_siginfo info{};
  while (read(p.SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (static_cast<int>(info.ssi_signo)) {
      case SIGINT:
        g_BreakPending.store(1);
        look = true;
        break;
      case SIGWINCH:
        RedrawAll(p);
        look = true;
        break;
      case SIGCONT:
        ContinueRaw();
        RedrawAll(p);
        look = true;
        break;
      case SIGTSTP:
        Suspend(p);
        look = true;
        break;
      case SIGTERM:
      case SIGHUP:
      case SIGQUIT:
        DieOf(p, static_cast<int>(info.ssi_signo));
      default:
        break;
    }
  }
  return look;
}

}  // namespace platform::presenter
