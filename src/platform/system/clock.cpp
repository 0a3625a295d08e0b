// Local time of day with true hundredths, and a monotonic microsecond clock.
#include "platform/system/clock.h"

#include <time.h>

namespace platform {
namespace {

struct ClockState {
  bool Fake = false;
  std::uint64_t FakeMicros = 0;
  std::uint64_t FakeDayMicros = 0;  // time of day of the fake clock
  bool ZoneLoaded = false;
  // The local time of day at the start of the last whole second read from
  // the wall clock, and where that second began on the monotonic clock: a
  // reading within the same second is one monotonic read, with no time-zone
  // work and no wall-clock read.
  bool Anchored = false;
  std::uint64_t SecondStartMicros = 0;
  ClockTime SecondTime;
};

ClockState& State() {
  static ClockState state;
  return state;
}

constexpr std::uint64_t kDayMicros = 24ull * 3600 * 1000000;

std::uint64_t Micros(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000;
}

ClockTime FakeTimeOfDay(const ClockState& state) {
  std::uint64_t day = state.FakeDayMicros % kDayMicros;
  ClockTime time;
  time.Hours = static_cast<std::uint16_t>(day / 3600000000);
  time.Minutes = static_cast<std::uint16_t>(day / 60000000 % 60);
  time.Seconds = static_cast<std::uint16_t>(day / 1000000 % 60);
  time.Hundredths = static_cast<std::uint16_t>(day / 10000 % 100);
  return time;
}

// The wall clock's second, read now, placed on the monotonic clock.
void Anchor(ClockState& state, std::uint64_t micros) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!state.ZoneLoaded) {
    tzset();
    state.ZoneLoaded = true;
  }
  tm local{};
  localtime_r(&now.tv_sec, &local);
  state.SecondTime.Hours = static_cast<std::uint16_t>(local.tm_hour);
  state.SecondTime.Minutes = static_cast<std::uint16_t>(local.tm_min);
  // A leap second reads as the last second of its minute.
  state.SecondTime.Seconds = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  const std::uint64_t into = static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  state.SecondStartMicros = micros >= into ? micros - into : 0;
  state.Anchored = true;
}

}  // namespace

ClockReading ReadClock() {
  ClockState& state = State();
  if (state.Fake) return ClockReading{FakeTimeOfDay(state), state.FakeMicros};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t micros = Micros(now);
  // A new second, or a wall clock set anew a second ago at most, is read
  // from the wall clock again.
  if (!state.Anchored || micros < state.SecondStartMicros || micros - state.SecondStartMicros >= 1000000) {
    Anchor(state, micros);
  }
  ClockReading reading{state.SecondTime, micros};
  // Less than a second into it, so fewer than 100 hundredths.
  reading.Time.Hundredths = static_cast<std::uint16_t>((micros - state.SecondStartMicros) / 10000);
  return reading;
}

ClockTime TimeOfDayNow() { return ReadClock().Time; }

std::uint64_t MonotonicMicros() {
  ClockState& state = State();
  if (state.Fake) return state.FakeMicros;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Micros(now);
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
