// The Copy Speed bar graph of the run's average speed.
#pragma once

#include <cstdint>

// SpeedHistory[1] to [36]; [0] unused.
inline std::int16_t SpeedHistory[37];

void DrawSpeedGraph(std::int64_t sum);
