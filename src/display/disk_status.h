// The Disk Status window: READING, WRITING, VERIFYING or DONE.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kPhaseReading = 0;
inline constexpr std::uint8_t kPhaseWriting = 1;
inline constexpr std::uint8_t kPhaseDone = 2;
inline constexpr std::uint8_t kPhaseVerifying = 3;

void ShowDiskStatus(std::uint8_t phase);
