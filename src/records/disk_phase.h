// What the disk does in a block, as the Disk Status window shows it.
#pragma once

#include <cstdint>

using DiskPhase = std::uint8_t;

inline constexpr DiskPhase kPhaseReading = 0;
inline constexpr DiskPhase kPhaseWriting = 1;
inline constexpr DiskPhase kPhaseDone = 2;
inline constexpr DiskPhase kPhaseVerifying = 3;
