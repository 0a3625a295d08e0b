// The per-block redraw of the Current File, Total Files, Percentage and
// Destination Drive windows (and the speed graph).
#pragma once

#include <cstdint>

void ShowProgress(std::int64_t blockSize);
