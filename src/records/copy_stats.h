// CopyStats: the run's counters, clock readings and speed samples, shared by the
// copy run, the copy engine and the progress display. Byte counts are 64-bit,
// file and block counts 32-bit, so files of 2 GiB and more copy whole.
#pragma once

#include <cstdint>

struct TimeOfDay {
  std::uint16_t Hours = 0;
  std::uint16_t Minutes = 0;
  std::uint16_t Seconds = 0;
  std::uint16_t Hundredths = 0;
};

struct CopyStatsRecord {
  std::int64_t BytesRemaining = 0;
  std::int64_t FileSize = 0;
  std::int64_t SpeedSum = 0;
  std::int32_t BlockNumber = 0;
  std::int32_t SpeedSamples = 0;
  TimeOfDay BlockStart;
  TimeOfDay BlockEnd;
  TimeOfDay ClockNow;
  std::int32_t RunStart = 0;
  std::int64_t TotalCopied = 0;
  std::int64_t TotalBytes = 0;
  std::int32_t FileCount = 0;
  std::int32_t FilesCopied = 0;
  std::uint16_t VerifyMismatch = 0;
  // Block timing on the monotonic clock, in microseconds.
  std::uint64_t BlockStartMicros = 0;
  std::uint64_t BlockEndMicros = 0;
};

inline CopyStatsRecord CopyStats;
