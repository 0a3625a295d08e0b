// The red error box near the top of the screen, from ErrorLines.
#pragma once

#include <cstdint>

void ShowErrorBox(std::uint8_t lines);
