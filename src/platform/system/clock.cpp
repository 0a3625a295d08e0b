// Local time of day with true hundredths, and a monotonic microsecond clock.
#include "platform/system/clock.h"

#include <time.h>

namespace platform {
namespace {

struct ClockState {
  bool Fake = false;
  std::uint64_t FakeMicros = 0;
  std::uint64_t FakeDayMicros = 0;  // time of day of the fake clock
  // The local broken-down time of the last whole second read, so a reading
  // within the same second costs no time-zone work.
  bool ZoneLoaded = false;
  time_t CachedSecond = -1;
  ClockTime CachedTime;
};

ClockState& State() {
  static ClockState state;
  return state;
}

constexpr std::uint64_t kDayMicros = 24ull * 3600 * 1000000;

}  // namespace

ClockTime TimeOfDayNow() {
  ClockState& state = State();
  if (state.Fake) {
    std::uint64_t day = state.FakeDayMicros % kDayMicros;
    ClockTime time;
    time.Hours = static_cast<std::uint16_t>(day / 3600000000);
    time.Minutes = static_cast<std::uint16_t>(day / 60000000 % 60);
    time.Seconds = static_cast<std::uint16_t>(day / 1000000 % 60);
    time.Hundredths = static_cast<std::uint16_t>(day / 10000 % 100);
    return time;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != state.CachedSecond) {
    if (!state.ZoneLoaded) {
      tzset();
      state.ZoneLoaded = true;
    }
    tm local{};
    localtime_r(&now.tv_sec, &local);
    state.CachedSecond = now.tv_sec;
    state.CachedTime.Hours = static_cast<std::uint16_t>(local.tm_hour);
    state.CachedTime.Minutes = static_cast<std::uint16_t>(local.tm_min);
    // A leap second reads as the last second of its minute.
    state.CachedTime.Seconds = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  }
  ClockTime time = state.CachedTime;
  time.Hundredths = static_cast<std::uint16_t>(now.tv_nsec / 10000000);
  return time;
}

std::uint64_t MonotonicMicros() {
  ClockState& state = State();
  if (state.Fake) return state.FakeMicros;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

void SetFakeClock(ClockTime time, std::uint64_t micros) {
  ClockState& state = State();
  state.Fake = true;
  state.FakeMicros = micros;
  state.FakeDayMicros = ((std::uint64_t{time.Hours} * 60 + time.Minutes) * 60 + time.Seconds) * 1000000 +
                        std::uint64_t{time.Hundredths} * 10000;
}

void AdvanceFakeClock(std::uint64_t micros) {
  ClockState& state = State();
  state.FakeMicros += micros;
  state.FakeDayMicros += micros;
}

void UseRealClock() { State().Fake = false; }

}  // namespace platform
