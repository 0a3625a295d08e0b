#include "platform/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/system/break.h"
#include "platform/system/clock.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal.h"

namespace platform {
namespace {

struct KeyboardState {
  int Fd = 0;
  bool IsTerminal = false;
  bool EndOfInput = false;
  KeyDecoder Decoder;
  std::string Ready;  // decoded keys not yet read
  std::size_t ReadyPos = 0;
  bool Scripted = false;
  std::string Script;
  std::size_t ScriptPos = 0;
};

KeyboardState keyboard;

// While a thread watches the keys' descriptor, a key poll asks the host
// only after the watcher saw input: the watch is armed when a poll found
// nothing, and the watcher says when input came (or the terminal hung up).
std::atomic<bool> keysWatched{false};
std::atomic<bool> keysArmed{false};
std::atomic<bool> keysCame{true};
// The watcher sits in its poll on the keys: a watcher that is away (a
// frame's write waits for a terminal that takes no output) tells nothing.
std::atomic<bool> keysWaitedFor{false};
void (*wakeWatcher)() = nullptr;

bool HaveReady() { return keyboard.ReadyPos < keyboard.Ready.size(); }

char TakeReady() {
  const char key = keyboard.Ready[keyboard.ReadyPos++];
  if (keyboard.ReadyPos == keyboard.Ready.size()) {
    keyboard.Ready.clear();
    keyboard.ReadyPos = 0;
  }
  return key;
}

// Reads what the input holds now, without blocking: poll says it is readable
// first (the terminal is also set to return at once, but a pipe is not).
void ReadAvailable() {
  if (keyboard.EndOfInput) return;
  for (;;) {
    pollfd p{keyboard.Fd, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    char buffer[256];
    const ssize_t n = read(keyboard.Fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      keyboard.EndOfInput = true;  // a hung-up terminal: no key can come
      return;
    }
    if (n == 0) {
      keyboard.EndOfInput = true;
      return;
    }
    if (keyboard.IsTerminal) {
      const std::uint64_t now = MonotonicMicros();
      for (ssize_t i = 0; i < n; ++i)
        keyboard.Decoder.Feed(static_cast<std::uint8_t>(buffer[i]), now, keyboard.Ready);
    } else {
      keyboard.Ready.append(buffer, static_cast<std::size_t>(n));
    }
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

// Blocks in poll until input comes or, with a partial sequence held, until its
// time out. The console is left to the presenter meanwhile, which also
// answers a Ctrl-C that comes during the wait.
void WaitForInput() {
  int timeoutMs = -1;
  if (keyboard.Decoder.Pending()) {
    const std::uint64_t now = MonotonicMicros();
    const std::uint64_t due = keyboard.Decoder.PendingSince() + kEscTimeoutMicros;
    timeoutMs = now >= due ? 0 : static_cast<int>((due - now + 999) / 1000);
  }
  pollfd p{keyboard.Fd, POLLIN, 0};
  const BlockingCall blocking;
  poll(&p, 1, timeoutMs);
}

// Brings in what has arrived; a held ESC is resolved before returning, so a
// lone Esc counts as waiting once its short time out has passed.
void Pump() {
  ReadAvailable();
  while (keyboard.IsTerminal && keyboard.Decoder.Pending() && !keyboard.EndOfInput) {
    keyboard.Decoder.Idle(MonotonicMicros(), keyboard.Ready);
    if (!keyboard.Decoder.Pending()) break;
    WaitForInput();
    CheckBreak();
    ReadAvailable();
  }
  // Nothing more can follow a held ESC at the end of the input.
  if (keyboard.EndOfInput && keyboard.Decoder.Pending())
    keyboard.Decoder.Idle(keyboard.Decoder.PendingSince() + kEscTimeoutMicros, keyboard.Ready);
}

}  // namespace

bool KeyPressed() {
  CheckBreak();
  TerminalTick();
  if (keyboard.Scripted) return keyboard.ScriptPos < keyboard.Script.size();
  // Polled between files: input that is no terminal belongs to whoever
  // started the program (a loop reading a list), not to the copy run.
  if (!keyboard.IsTerminal) return false;
  const bool watched = keysWatched.load();
  if (watched && keysWaitedFor.load() && !keysCame.load() && !HaveReady() && !keyboard.Decoder.Pending())
    return false;
  if (!HaveReady()) Pump();
  if (watched && !HaveReady() && !keyboard.Decoder.Pending() && !keyboard.EndOfInput) {
    // All that came is read: the watcher looks out for the next.
    keysCame.store(false);
    if (!keysArmed.exchange(true)) wakeWatcher();
  }
  return HaveReady();
}

void WatchKeys(void (*wake)()) {
  keysWatched.store(false);
  wakeWatcher = wake;
  keysCame.store(true);
  keysArmed.store(false);
  keysWaitedFor.store(false);
  keysWatched.store(wake != nullptr);
}

int WatchedKeysFd() {
  return keysWatched.load() && keysArmed.load() && keyboard.IsTerminal ? keyboard.Fd : -1;
}

void KeysWaitedFor(bool waiting) { keysWaitedFor.store(waiting); }

void KeysCame() {
  keysArmed.store(false);
  keysCame.store(true);
}

bool WaitKey(char& key) {
  CheckBreak();
  if (keyboard.Scripted) {
    TerminalFlush();
    if (keyboard.ScriptPos >= keyboard.Script.size()) return false;
    key = keyboard.Script[keyboard.ScriptPos++];
    return true;
  }
  if (!HaveReady()) Pump();
  while (!HaveReady()) {
    if (keyboard.EndOfInput) return false;
    TerminalFlush();
    WaitForInput();
    CheckBreak();
    Pump();
  }
  key = TakeReady();
  return true;
}

char ReadKey() {
  char key = 0;
  return WaitKey(key) ? key : static_cast<char>(27);
}

void ScriptKeys(std::string_view keys) {
  keyboard.Scripted = true;
  keyboard.Script.assign(keys);
  keyboard.ScriptPos = 0;
}

void ClearScriptedKeys() {
  keyboard.Scripted = false;
  keyboard.Script.clear();
  keyboard.ScriptPos = 0;
}

void KeyboardAttach(int fd, bool isTerminal) {
  keyboard.Fd = fd;
  keyboard.IsTerminal = isTerminal;
  keyboard.EndOfInput = false;
  keyboard.Decoder = KeyDecoder{};
  keyboard.Ready.clear();
  keyboard.ReadyPos = 0;
}

}  // namespace platform
