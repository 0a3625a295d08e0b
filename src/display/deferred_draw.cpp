#include "display/deferred_draw.h"

#include "display/window_image.h"
#include "platform/terminal/console.h"
#include "records/settings.h"

namespace {

constexpr int kMaxQueued = 8;

struct DrawQueue {
  DeferredDraw Draws[kMaxQueued];
  int Count = 0;
};

DrawQueue Queued;

void RunQueued() {
  DeferredDraw queued[kMaxQueued];
  const int count = Queued.Count;
  for (int i = 0; i < count; ++i) queued[i] = Queued.Draws[i];
  Queued.Count = 0;
  // The windows do not overlap, so the order they are drawn in is no matter.
  // They write cells only, and put the cursor back where a text of theirs
  // moved it.
  kept_screen::BeginQueue();
  for (int i = 0; i < count; ++i) queued[i]();
  kept_screen::EndQueue();
}

}  // namespace

DrawContext DrawContext::Now() {
  DrawContext context;
  context.Layout = ScreenLayout;
  context.FiftyLines = Settings.FiftyLines;
  context.SpeedGraph = Settings.SpeedGraph;
  return context;
}

void DeferDraw(DeferredDraw draw) {
  // A queue the console no longer holds was run, or dropped with the screen
  // it was meant for.
  if (platform::CurrentPendingDraw() != RunQueued) Queued.Count = 0;
  for (int i = 0; i < Queued.Count; ++i) {
    if (Queued.Draws[i] == draw) return;
  }
  if (Queued.Count < kMaxQueued) Queued.Draws[Queued.Count++] = draw;
  platform::SetPendingDraw(RunQueued);
}
