// The clock: local time of day with hundredths, and a monotonic microsecond
// clock for block timing. Both can be set by tests.
#pragma once

#include <cstdint>

namespace platform {

struct ClockTime {
  std::uint16_t Hours = 0;
  std::uint16_t Minutes = 0;
  std::uint16_t Seconds = 0;
  std::uint16_t Hundredths = 0;
};

ClockTime TimeOfDayNow();
std::uint64_t MonotonicMicros();

// Both clocks from one monotonic read: the time of day is the wall clock's
// second (read again once a second) and the monotonic time into it.
struct ClockReading {
  ClockTime Time;
  std::uint64_t Micros = 0;
};
ClockReading ReadClock();

// Test double: a clock that stands still until moved.
void SetFakeClock(ClockTime time, std::uint64_t micros);
void AdvanceFakeClock(std::uint64_t micros);
void UseRealClock();

}  // namespace platform
