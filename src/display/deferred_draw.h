// Drawing of the progress windows, put off until the screen is next read or
// written. A run redraws its windows after every block, but only the last
// redraw before a frame goes out, a report is written or the run ends can
// ever be seen; the others cost as much as the copy of a small file.
#pragma once

#include <cstdint>

#include "display/screen_layout.h"

// The layout and the switches a window was asked to draw with; in force
// again while its deferred drawing runs, so it comes out as it would have
// at the time it was asked for.
struct DrawContext {
  ScreenLayoutRecord Layout;
  std::uint8_t FiftyLines = 0;
  std::uint8_t SpeedGraph = 0;
  static DrawContext Now();
};

class ContextInForce {
 public:
  explicit ContextInForce(const DrawContext& context);
  ~ContextInForce();
  ContextInForce(const ContextInForce&) = delete;
  ContextInForce& operator=(const ContextInForce&) = delete;

 private:
  DrawContext saved_;
};

using DeferredDraw = void (*)();
// Queues `draw` (once, however often it is asked for) to run before the
// screen is next read or written. Each draw restores what it moves of the
// cursor; the queue puts the cursor back as it found it besides.
void DeferDraw(DeferredDraw draw);
