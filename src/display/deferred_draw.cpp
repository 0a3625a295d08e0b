#include "display/deferred_draw.h"

#include "driver/settings.h"
#include "platform/terminal/console.h"

namespace {

constexpr int kMaxQueued = 8;
DeferredDraw g_Queued[kMaxQueued];
int g_QueuedCount = 0;

void RunQueued() {
  DeferredDraw queued[kMaxQueued];
  const int count = g_QueuedCount;
  for (int i = 0; i < count; ++i) queued[i] = g_Queued[i];
  g_QueuedCount = 0;
  const int column = platform::WhereX(), row = platform::WhereY();
  // The windows do not overlap, so the order they are drawn in is no matter.
  for (int i = 0; i < count; ++i) queued[i]();
  platform::GotoXY(column, row);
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
  if (platform::CurrentPendingDraw() != RunQueued) g_QueuedCount = 0;
  for (int i = 0; i < g_QueuedCount; ++i) {
    if (g_Queued[i] == draw) return;
  }
  if (g_QueuedCount < kMaxQueued) g_Queued[g_QueuedCount++] = draw;
  platform::SetPendingDraw(RunQueued);
}
