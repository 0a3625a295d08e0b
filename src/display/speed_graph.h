// The Copy Speed bar graph of the run's average speed.
#pragma once

#include <cstdint>

#include "records/windows.h"

// The column heights of the graph (0 to 12): the history, a blank and the
// mean, padded to whole vector steps.
struct SpeedGraphHeights {
  std::uint8_t Heights[48] = {};
};

// Moves the history on by the new average of `sum` and gives the heights
// to draw.
SpeedGraphHeights AdvanceSpeedGraph(std::int64_t sum);
// Draws the graph of these heights in the layout's Copy Speed window.
void DrawSpeedGraph(const ScreenLayoutRecord& layout, const SpeedGraphHeights& heights);
