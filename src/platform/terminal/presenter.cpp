// The presenter's thread. The program's flow (the drawer) holds the console
// while it works and leaves it, whole, around every call that may block and,
// when the presenter asks, between two windows (console.h). The thread wakes
// when the screen has changed, at most once an interval (1/30 s): it takes the
// console as soon as the drawer has left it, copies the cells, the cursor and
// the window title (a few kilobytes), gives the console back, and only then
// encodes the frame (the cells that differ) and writes it. So a frame shows
// whole windows, and it goes out within an interval of the change also while
// the drawer sits for seconds in a read or a write. An idle program sleeps in
// poll: nothing wakes the thread until the screen changes.
//
// A terminal that takes nothing (its reader stalled) must not hold the
// thread that answers the signals: frames go through a descriptor of their
// own that never blocks, and a write the terminal has no room for waits in
// poll on the terminal and on the signals together. A signal gives the frame
// up part way; the next frame then finishes a character left half sent,
// cancels any escape sequence left open and draws the whole screen. A
// healthy terminal costs one write per frame.
//
// Window title: a registered source is asked at each look (under the console's
// lock, so it reads the program's records as the screen shows them) and the
// OSC goes out only when the text changed. The terminal's title is pushed on
// its stack (CSI 22;0 t) before the first one and popped (CSI 23;0 t) on
// every way out, the prebuilt restore included.
//
// Terminal edges: a frame switches autowrap off and puts the cursor back after
// any cell in the last column, so writing the bottom-right cell never scrolls
// and a terminal smaller than the screen just shows what fits.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/break.h"
#include "platform/terminal/code_page.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/presenter_state.h"

namespace platform::presenter {

std::atomic<int> g_presenting{0};
std::atomic<int> g_inRaw{0};
std::atomic<int> g_dying{0};
std::atomic<pid_t> g_writer{0};
std::atomic<int> g_finished{0};
TerminalState terminal;
Presenter* g_presenter = nullptr;

namespace {

constexpr std::int64_t kFrameNanos = 33'333'333;
constexpr std::size_t kThreadStack = 1024 * 1024;

void QueryTerminalSize() {
  if (!terminal.OutIsTerminal) return;
  winsize size{};
  if (ioctl(terminal.OutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    terminal.Encoder.TerminalRows = size.ws_row;
    terminal.Encoder.TerminalColumns = size.ws_col;
  }
}

// Adds the title to the frame when the source gave one that differs from the
// title shown; says whether it did. Under the Output lock.
bool AppendTitle(std::string& frame, bool hasTitle, const std::string& asked) {
  if (terminal.TitleLost) {
    terminal.TitleLost = false;
    terminal.TitlePushed = false;
    terminal.Title.clear();
  }
  if (!hasTitle) return false;
  // Through the code page, so no byte of a name can end the sequence early.
  std::string& text = terminal.TitleText;
  text.clear();
  AppendCp437AsUtf8(text, asked);
  if (terminal.TitlePushed && text == terminal.Title) return false;
  if (!terminal.TitlePushed) {
    frame += kPushTitle;
    terminal.TitlePushed = true;
  }
  frame += "\x1b]0;";
  frame += text;
  frame += "\x1b\\";
  terminal.Title.swap(text);
  return true;
}

}  // namespace

bool LockOutputWithin(Presenter& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!p.Output.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

pid_t ThisThread() { return gettid(); }

std::int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int OpenForFrames(int fd) {
  if (isatty(fd) != 1) return fd;
  // The terminal's descriptor may share its open file description with the
  // keyboard and with the shell, whose reads must not change; a fresh open
  // of the same terminal has a description, and O_NONBLOCK, of its own.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int own = open(path, kFlags);
  char name[256];
  if (own < 0 && ttyname_r(fd, name, sizeof name) == 0) own = open(name, kFlags);
  if (own >= 0 && isatty(own) == 1) return own;
  if (own >= 0) close(own);
  return fd;  // frames then wait in write() as on any blocking descriptor
}

namespace {

thread_local bool onPresenterThread = false;

// The drawer's frame holds the console, so the thread cannot end the
// program for a break meanwhile: the drawer looks for one this often.
constexpr int kBreakLookMillis = 100;

// The terminal takes nothing now: waits until it has room, while answering
// what must not wait for it. A signal gives the write up, so the thread
// answers it, and so does a break for the drawer; the program's end gives
// up the thread's frame; a break's last writes keep to its time. Any other
// end takes as long as the terminal does.
Sent WaitForRoom(int fd) {
  Presenter* p = g_presenter;
  // The exit's own last writes set g_finished first: no signal or wake
  // concerns them.
  const bool ending = g_finished.load();
  const bool drawer = p && !onPresenterThread && !ending;
  pollfd fds[3] = {{fd, POLLOUT, 0},
                   {p && !ending ? p->SignalFd : -1, POLLIN, 0},
                   {p && onPresenterThread && !ending ? p->WakeFd : -1, POLLIN, 0}};
  for (;;) {
    if (drawer && g_BreakPending.load()) return Sent::kCut;
    const int left = BreakWriteMillisLeft();
    if (left == 0) return Sent::kCut;
    int wait = left;
    if (drawer && (wait < 0 || wait > kBreakLookMillis)) wait = kBreakLookMillis;
    const int ready = poll(fds, 3, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Sent::kGone;
    if (ready == 0) continue;
    if (fds[1].revents != 0) return Sent::kCut;
    if (fds[2].revents != 0) {
      // A wake that says the screen changed: the look after this frame sees it.
      std::uint64_t wakes = 0;
      (void)!read(p->WakeFd, &wakes, sizeof wakes);
      if (g_finished.load()) return Sent::kCut;
    }
    if (fds[0].revents != 0) return Sent::kWhole;  // room, or an error the write reports
  }
}

}  // namespace

Sent WriteAll(int fd, const char* data, std::size_t size, std::size_t* written) {
  g_writer.store(ThisThread());
  Sent result = Sent::kWhole;
  const char* const start = data;
  while (size > 0) {
    if (g_dying.load()) {
      // A fault handler gives the terminal back: presenting goes on for it.
      result = Sent::kCut;
      break;
    }
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      result = WaitForRoom(fd);
      if (result != Sent::kWhole) break;
    } else {
      result = Sent::kGone;
      break;
    }
  }
  g_writer.store(0);
  if (written) *written = static_cast<std::size_t>(data - start);
  return result;
}

void CursorCell(int x, int y, int& row, int& column) {
  row = std::min(y, terminal.Encoder.TerminalRows);
  column = std::min(x, terminal.Encoder.TerminalColumns);
}

bool ComposeFrame(std::span<const Cell> cells, int rows, int x, int y, bool hasTitle,
                  const std::string& title, std::uint64_t seq, bool last) {
  if (!g_presenting.load() || (g_finished.load() && !last) || seq < terminal.SentSeq) return false;
  terminal.SentSeq = seq;
  bool full = false;
  if (terminal.RedrawAll) {
    terminal.RedrawAll = false;
    QueryTerminalSize();
    full = true;
  }
  std::string& frame = terminal.Frame;
  // After a frame cut short: the rest of a character it stopped inside,
  // else the terminal would show that as a stray character where the next
  // one goes; then CAN, which ends any escape sequence left open.
  frame.clear();
  if (terminal.CutShort) {
    frame += terminal.CutTail;
    frame += '\x18';
  }
  frame += "\x1b[?2026h\x1b[?25l\x1b[?7l";
  terminal.CutShort = false;
  terminal.CutTail.clear();
  const std::size_t header = frame.size();
  frame += terminal.Encoder.Encode(cells, rows, full);
  const bool cellsSent = frame.size() > header;
  const bool titleSent = AppendTitle(frame, hasTitle, title);
  if (!cellsSent && !titleSent && x == terminal.SentX && y == terminal.SentY) return false;
  int row = 0, column = 0;
  CursorCell(x, y, row, column);
  AppendCursorTo(frame, row, column);
  frame += "\x1b[?7h\x1b[?25h\x1b[?2026l";
  // Ready before the first byte goes out: a signal that ends the program
  // once the terminal shows this frame must put the cursor below it, not
  // below the frame before.
  RebuildRestoreBytes(x, y);
  return true;
}

void SendCells(std::span<const Cell> cells, int rows, int x, int y, bool hasTitle, const std::string& title,
               std::uint64_t seq, bool last) {
  if (!ComposeFrame(cells, rows, x, y, hasTitle, title, seq, last)) return;
  const std::string& frame = terminal.Frame;
  std::size_t written = 0;
  switch (WriteAll(terminal.OutFd, frame.data(), frame.size(), &written)) {
    case Sent::kWhole:
      ++terminal.Counters.Frames;
      terminal.Counters.Bytes += frame.size();
      terminal.SentX = x;
      terminal.SentY = y;
      break;
    case Sent::kCut:
      // What the terminal shows is not known now: the next frame draws it
      // all, the title too.
      terminal.CutShort = true;
      terminal.RedrawAll = true;
      terminal.Title.clear();
      // UTF-8 continuation bytes: 10xxxxxx.
      for (std::size_t at = written; at < frame.size() && (frame[at] & 0xC0) == 0x80; ++at)
        terminal.CutTail += frame[at];
      RebuildRestoreBytes(x, y);
      break;
    case Sent::kGone:
      StopPresenting();
      break;
  }
}

bool GatherTitle(std::string& title) {
  title.clear();
  return terminal.Titles && terminal.Titles(title);
}

void SendFromDrawer(bool last) {
  Presenter& p = *g_presenter;
  const std::span<const Cell> cells = ScreenCells();
  std::string title;
  const bool hasTitle = GatherTitle(title);
  const std::uint64_t seq = p.NextSeq++;
  MarkConsoleSeen();
  std::lock_guard<std::mutex> guard(p.Output);
  SendCells(cells, ScreenRows(), WhereX(), WhereY(), hasTitle, title, seq, last);
}

namespace {

void Wake(Presenter& p) {
  const std::uint64_t one = 1;
  (void)!write(p.WakeFd, &one, sizeof one);
}

}  // namespace

void FinishFrames() {
  g_finished.store(1);
  // The thread's own end writes its last frame itself.
  if (g_presenter && g_presenter->Running && !onPresenterThread) Wake(*g_presenter);
}

namespace {

// The drawer leaves the console: a thread that sleeps is woken when there
// is something new to show.
void OnDrawerLeaves() {
  Presenter& p = *g_presenter;
  if (p.Sleeping && ConsoleChangedSinceSeen()) {
    p.Sleeping = false;
    Wake(p);
  }
}

// One look: with the console held, the cells are copied when something
// changed, and a break is answered. Says whether there is a frame to send.
bool Look(Presenter& p, bool force) {
  TakeConsole();
  if (p.Stop) {
    ReleaseConsole();
    return false;
  }
  // The drawer is away, maybe for long: the program ends from here.
  if (g_BreakPending.load()) HandleBreak();
  const bool changed = g_presenting.load() && (force || ConsoleChangedSinceSeen());
  p.Sleeping = !changed;
  if (changed) {
    Snapshot& shot = p.Shot;
    const std::span<const Cell> cells = ScreenCells();
    std::memcpy(shot.Cells, cells.data(), cells.size_bytes());
    shot.Rows = ScreenRows();
    shot.CursorX = WhereX();
    shot.CursorY = WhereY();
    shot.HasTitle = GatherTitle(shot.Title);
    shot.Seq = p.NextSeq++;
    MarkConsoleSeen();
  }
  ReleaseConsole();
  return changed;
}

void* PresenterMain(void*) {
  Presenter& p = *g_presenter;
  onPresenterThread = true;
  SetUpAltStack(p.AltStack, sizeof p.AltStack);
  std::int64_t lastLook = NowNanos() - kFrameNanos;
  // Without a terminal to show, the thread only answers signals.
  bool sleeping = !g_presenting.load();
  bool force = true;  // the first frame clears the terminal
  for (;;) {
    timespec timeout{};
    timespec* wait = nullptr;
    if (!sleeping) {
      const std::int64_t left = std::max<std::int64_t>(0, lastLook + kFrameNanos - NowNanos());
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
      wait = &timeout;
    }
    // A descriptor of -1 is left out of the poll.
    pollfd fds[3] = {{p.WakeFd, POLLIN, 0}, {p.SignalFd, POLLIN, 0}, {WatchedKeysFd(), POLLIN, 0}};
    bool now = false;
    KeysWaitedFor(fds[2].fd >= 0);
    const int ready = ppoll(fds, 3, wait, nullptr);
    KeysWaitedFor(false);
    if (ready > 0) {
      if (fds[0].revents & POLLIN) {
        std::uint64_t wakes = 0;
        (void)!read(p.WakeFd, &wakes, sizeof wakes);
        sleeping = false;
      }
      if (fds[2].revents != 0) KeysCame();
      if ((fds[1].revents & POLLIN) && AnswerSignals(p)) {
        force = true;
        now = true;
      }
    }
    if (p.Stop) return nullptr;
    if (sleeping && !now) continue;
    // A break is answered at once; frames keep to the interval.
    const std::int64_t at = NowNanos();
    if (!g_BreakPending.load() && at - lastLook < kFrameNanos) {
      sleeping = false;
      continue;
    }
    lastLook = at;
    const bool send = Look(p, force);
    if (p.Stop) return nullptr;
    sleeping = !send;
    if (!send) continue;
    force = false;
    std::lock_guard<std::mutex> guard(p.Output);
    const Snapshot& shot = p.Shot;
    SendCells(std::span<const Cell>(shot.Cells, static_cast<std::size_t>(shot.Rows) * kScreenColumns),
              shot.Rows, shot.CursorX, shot.CursorY, shot.HasTitle, shot.Title, shot.Seq, false);
  }
}

}  // namespace

void StartThread(bool presenting, int signalFd) {
  if (!g_presenter) g_presenter = new Presenter;
  Presenter& p = *g_presenter;
  p.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  p.SignalFd = signalFd;
  p.Sleeping = false;
  p.Stop.store(false);
  ShareConsole(presenting, presenting ? OnDrawerLeaves : nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kThreadStack);
  p.Running = pthread_create(&p.Thread, &attributes, PresenterMain, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (p.Running) {
    WatchKeys([] { Wake(*g_presenter); });
    return;
  }
  // No thread to answer them (the process may start no more): the signals
  // act as they would on any program, so Ctrl-C still ends this one.
  UnshareConsole();
  LeaveSignalsToTheHost();
}

void StopThread() {
  Presenter* p = g_presenter;
  if (!p || !p->Running) return;
  WatchKeys(nullptr);
  p->Stop.store(true);
  Wake(*p);
  UnshareConsole();
  pthread_join(p->Thread, nullptr);
  p->Running = false;
  close(p->WakeFd);
  p->WakeFd = -1;
}

}  // namespace platform::presenter
