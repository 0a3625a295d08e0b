// The terminal presenter: mirrors the virtual console on the terminal's normal
// screen (UTF-8 from CP437, VGA colours, only changed cells, about 30 frames a
// second) from a thread of its own, and gives the terminal back at every exit.
// Its pure parts, the code page and the frame encoder, have files of their
// own and come with this header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal/code_page.h"
#include "platform/terminal/console.h"
#include "platform/terminal/frame_encoder.h"

namespace platform {

// Sets up the console for the process: when standard output is a terminal the
// presenter attaches to it (raw keyboard, its thread); otherwise the final
// screen is written as plain text at exit. Either way the presenter's thread
// answers Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, Ctrl-Z, resizes and continues,
// and faults give the terminal back before the program dies of them. The
// calling thread is the console's drawer from now on.
void TerminalStartup();

// Where the terminal window's title comes from: fills `title` (CP437 bytes,
// as the screen's texts) and says whether there is one to show. The presenter
// asks only when it looks at the screen, at most about 30 times a second and
// with the console held (so the source may read the program's records), so a
// source costs nothing per screen change; the title goes out only when its
// text changed. The first one pushes the terminal's own title, which every
// way out of the program puts back. nullptr: no more asking, the title shown
// stays until the end.
using TitleSource = bool (*)(std::string& title);
void SetTitleSource(TitleSource source);

// The drawer sends the pending frame now, itself (it is about to wait).
void TerminalFlush();

// Restores the terminal as it was found, after the last frame and, when the
// program ends with a run-time error, its report on a line below the screen
// (with standard output not a terminal: the plain text of the screen, the
// report as its last line and on standard error too). Safe to call more than
// once; called by the holder of the console.
void TerminalRestore();
// What a fault handler does: the terminal back from prebuilt bytes, from any
// thread and without the console.
void TerminalAbandon();

// A point where the screen holds whole windows: a presenter that asked for
// the screen gets it now. Window redraws end with it, and a key poll calls
// it.
void TerminalTick();

// Mirrors the console onto `fd` as onto a terminal of the given size, with the
// frame rate cap but no terminal modes, signals or exit handling (benchmarks,
// tests): the presenter's thread starts and the calling thread is the drawer
// until PresenterDetach.
void PresenterAttach(int fd, int rows, int columns, ColourDepth depth);
void PresenterDetach();
struct PresenterCounters {
  std::uint64_t Frames = 0;
  std::uint64_t Bytes = 0;
};
PresenterCounters PresenterStats();

// The plain UTF-8 text of the screen: leading and trailing blank rows and
// trailing blanks dropped.
std::string ScreenAsText();

}  // namespace platform
