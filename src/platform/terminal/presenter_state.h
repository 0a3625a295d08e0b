// What the terminal's files share: the state of the terminal and of the
// presenter's thread, and the steps that more than one of them takes. The
// presenter (presenter.cpp) sends the frames, the signal side (signals.cpp)
// answers signals and faults, terminal.cpp sets the terminal up and gives it
// back. Not for use outside this folder.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/terminal/console.h"
#include "platform/terminal/frame_encoder.h"
#include "platform/terminal/terminal.h"

namespace platform::presenter {

inline constexpr std::string_view kPushTitle = "\x1b[22;0t";
inline constexpr std::string_view kPopTitle = "\x1b[23;0t";

// What a fault handler (or a signal the thread answers) writes to give the
// terminal back: cancel any escape sequence cut short, end the frame, default
// colours, autowrap and cursor on, the title popped, the cursor to a fresh
// line below the last frame's cursor. Two copies, so a handler never reads
// one that is being rebuilt.
struct RestoreBytes {
  char Bytes[2][96];
  int Length[2] = {0, 0};
  std::atomic<int> Current{0};
};

// Frames go to the terminal's descriptor; read by both threads and the
// fault handlers.
extern std::atomic<int> g_presenting;
extern std::atomic<int> g_inRaw;
// A fault handler is giving the terminal back: no more frame bytes.
extern std::atomic<int> g_dying;
// The thread (its id) writing a frame now, 0 when none.
extern std::atomic<pid_t> g_writer;
// The program is ending: the exit's own last frame is the last one.
extern std::atomic<int> g_finished;

struct TerminalState {
  bool Started = false;
  bool Finished = false;
  bool OutIsTerminal = false;
  bool TextAtExit = false;  // standard output is not a terminal
  int OutFd = 1;
  int OwnFd = -1;      // OutFd when it is the frames' own open of the terminal
  bool InRaw = false;  // standard input was put into raw mode
  termios SavedModes{};
  termios RawModes{};
  TitleSource Titles = nullptr;  // under the console's lock
  RestoreBytes Restore;
  // Under the presenter's Output lock:
  FrameEncoder Encoder;
  bool RedrawAll = true;
  bool TitleLost = false;    // a stop gave the shell its own title back
  bool TitlePushed = false;  // the terminal's own title is on its stack
  bool CutShort = false;     // the last frame stopped part way
  std::string CutTail;       // the rest of a character that frame stopped inside
  std::uint64_t SentSeq = 0;
  int SentX = 0;
  int SentY = 0;
  std::string Frame;
  std::string Title;  // the title last sent, as UTF-8
  std::string TitleText;
  PresenterCounters Counters;
};

extern TerminalState terminal;

// What the thread copies from the console at a look.
struct Snapshot {
  Cell Cells[kMaxScreenRows * kScreenColumns];
  int Rows = 25;
  int CursorX = 1;
  int CursorY = 1;
  bool HasTitle = false;
  std::string Title;  // CP437, as the source gave it
  std::uint64_t Seq = 0;
};

inline constexpr std::size_t kAltStack = 64 * 1024;

// The presenter's thread and what it shares with the drawer. Made once and
// never destroyed: the thread may still wait on its locks while the process
// ends.
struct Presenter {
  pthread_t Thread{};
  bool Running = false;
  int WakeFd = -1;    // eventfd: the drawer's "the screen changed", a stop
  int SignalFd = -1;  // the signals the thread answers (the program's own run)
  std::mutex Output;  // the encoder, the descriptor, what was sent
  // Under the console's lock:
  bool Sleeping = false;
  std::uint64_t NextSeq = 1;
  std::atomic<bool> Stop{false};
  // The thread's own:
  Snapshot Shot;
  char AltStack[kAltStack];
};

extern Presenter* g_presenter;

// --- presenter.cpp

// The Output lock within `limit`, for the ways out: a frame stuck on a
// terminal that reads nothing must not keep the program from ending.
bool LockOutputWithin(Presenter& p, std::chrono::milliseconds limit);
pid_t ThisThread();
// Monotonic; async-signal-safe.
std::int64_t NowNanos();
// The descriptor frames are written to for the terminal on `fd`: an open of
// its own that never blocks when one can be had, else `fd` itself.
int OpenForFrames(int fd);
enum class Sent { kWhole, kCut, kGone };
// Sends `data`, waiting for room while the terminal takes nothing. Cut: it
// gave up part way, for a signal to answer, for the program's end, when a
// break's last writes have had their time, or for a fault handler giving
// the terminal back. Gone: the terminal has gone away.
// `written` (when given) gets the number of bytes that went out.
Sent WriteAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);
// The program is ending: no frame but the exit's own goes out any more, and
// one the thread waits to write is given up.
void FinishFrames();
// The visible cell the terminal cursor goes to for the virtual cursor.
void CursorCell(int x, int y, int& row, int& column);
inline void StopPresenting() { g_presenting.store(0); }
// Encodes into terminal.Frame the frame that takes the terminal to these
// cells; false when there is none to send (nothing changed, or a later look
// has been sent already). Under the Output lock.
bool ComposeFrame(std::span<const Cell> cells, int rows, int x, int y, bool hasTitle,
                  const std::string& title, std::uint64_t seq, bool last);
// Composes and writes that frame. Under the Output lock.
void SendCells(std::span<const Cell> cells, int rows, int x, int y, bool hasTitle, const std::string& title,
               std::uint64_t seq, bool last);
// With the console held: the title the source gives now.
bool GatherTitle(std::string& title);
// The drawer sends what the console holds now, itself (it holds the console).
void SendFromDrawer(bool last);
// Starts the thread: with `presenting` it mirrors the console onto the
// terminal's descriptor; with a signalfd it answers the program's signals.
// The caller becomes the drawer.
void StartThread(bool presenting, int signalFd);
void StopThread();

// --- signals.cpp

// The signals the thread reads; blocked in every thread.
sigset_t AnsweredSignals();
// The answered signals blocked (before the thread exists, so that it has
// them blocked too) and read from the signalfd this returns; faults handled
// on a stack of their own; an over-limit write fails instead of killing.
int TakeOverSignals();
// No thread to answer them: the answered signals act as on any program.
void LeaveSignalsToTheHost();
void SetUpAltStack(char* memory, std::size_t size);
// The restore a signal or a fault writes, rebuilt for a cursor at (x, y).
void RebuildRestoreBytes(int x, int y);
// Async-signal-safe: the prebuilt restore bytes, write and tcsetattr only;
// a terminal that takes nothing holds it 0.1 s at most.
void RestoreFromSignal();
// Reads the signals that came; says whether the screen must be looked at
// now (a break, a redraw).
bool AnswerSignals(Presenter& p);

}  // namespace platform::presenter
