// The block copier: copies SourcePath to DestPath in timed blocks of 64000,
// 32768 and the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/files.h"

inline constexpr std::size_t kLargeBlock = 64000;
inline constexpr std::size_t kMediumBlock = 32768;
// The rest block holds at most this much; a longer rest moves in several.
inline constexpr std::size_t kRestBlockMax = 32767;

inline platform::FileHandle SourceFile = platform::kNoHandle;
inline platform::FileHandle DestFile = platform::kNoHandle;
extern unsigned char RestBuffer[kMediumBlock];

void OpenPair();
void ClosePair();
void CopyFile();
// One timed transfer of `count` bytes through `buffer`.
void CopyBlock(unsigned char* buffer, std::size_t count);
// The speed sample of a block: its bytes x 1,000,000 div (1024 x its
// microseconds, at least 1).
std::int64_t SpeedSample(std::size_t bytes, std::uint64_t micros);
// Block timing: reads the time of day and the monotonic clock.
void StartBlockClock();
void EndBlockClock();

// Test seam: told of every display call the copy engine makes, in order, with
// the phase or block size it passed (null in the program).
enum class EngineCall : std::uint8_t { kInOutFiles, kDiskStatus, kProgress };
using EngineObserver = void (*)(EngineCall call, std::int64_t value);
inline EngineObserver g_EngineObserver = nullptr;

// The display calls of the copy and the verify: each draws, then tells the
// observer.
void EngineDiskStatus(std::uint8_t phase);
void EngineProgress(std::int64_t blockSize);
void EngineInOutFiles();
