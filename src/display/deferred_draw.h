// Drawing of the progress windows, put off until the screen is next read or
// written, or the program leaves it to a presenter (before every call that
// may block). A window asked for twice in between is drawn once.
#pragma once

#include <cstdint>

#include "records/windows.h"

// The layout and the switches a window was asked to draw with, kept with
// what it is to show: its deferred drawing reads these, never the records,
// so it comes out as it would have at the time it was asked for, whenever
// (and on whichever thread) it runs.
struct DrawContext {
  ScreenLayoutRecord Layout;
  std::uint8_t FiftyLines = 0;
  std::uint8_t SpeedGraph = 0;
  static DrawContext Now();
};

using DeferredDraw = void (*)();
// Queues `draw` (once, however often it is asked for) to run before the
// screen is next read or written. A draw runs only from the queue, and
// leaves the cursor where it found it.
void DeferDraw(DeferredDraw draw);
