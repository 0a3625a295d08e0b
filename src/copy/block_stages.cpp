/*
 * Drives a pass over the current file by handing one block after another to the caller's move
 * function, until CopyStats.BytesRemaining is used up or a move comes up short. BytesRemaining
 * must hold the file's size on entry. The copier's moves call StartBlockClock and EndBlockClock
 * around their transfer, and these share the start time through CopyStats.
 */
#include "copy/block_stages.h"

#include <algorithm>

#include "copy/engine_events.h"
#include "platform/system/clock.h"
#include "platform/system/heap.h"
#include "records/copy_stats.h"
#include "records/keys.h"

alignas(64) unsigned char RestBuffer[kMediumBlock];

namespace {

constexpr std::int64_t kLarge = kLargeBlock;
constexpr std::int64_t kMedium = kMediumBlock;

unsigned char* TakeBuffer(std::size_t size) { return static_cast<unsigned char*>(platform::GetMem(size)); }

// The pass's current file and what it has moved so far.
struct Pass {
  BlockMove Move;
  bool CountCopied;
  bool Ended = false;

  void Block(unsigned char* buffer, std::int64_t size, BlockStage stage) {
    CopyStats.BytesRemaining -= size;
    CopyStats.BlockNumber += 1;
    if (CountCopied) CopyStats.TotalCopied += size;
    Ended = !Move(buffer, static_cast<std::size_t>(size), stage);
    EngineEvents.BlockDone(size);
  }
};

}  // namespace

bool MoveInStages(BlockMove move, bool countCopied) {
  Pass pass{move, countCopied};

  // Taken even for a file under 64000 bytes, which then skips the first loop.
  unsigned char* large = TakeBuffer(kLargeBlock);
  while (!pass.Ended && CopyStats.BytesRemaining >= kLarge) {
    pass.Block(large, kLarge, BlockStage::kLarge);
    // Tested after the block, so a key already waiting still lets one block through per stage:
    // 200000 bytes move as 64000, 32768, three of 32767 and 4931.
    if (LastKey != kNoKey) break;
  }
  platform::FreeMem(large, kLargeBlock);

  while (!pass.Ended && CopyStats.BytesRemaining >= kMedium) {
    unsigned char* medium = TakeBuffer(kMediumBlock);
    pass.Block(medium, kMedium, BlockStage::kMedium);
    platform::FreeMem(medium, kMediumBlock);
    if (LastKey != kNoKey) break;
  }

  // One rest block when both stages ran to their end, several when a key
  // left one early.
  while (!pass.Ended && CopyStats.BytesRemaining >= 1) {
    const std::int64_t rest = std::min<std::int64_t>(CopyStats.BytesRemaining, kRestBlockMax);
    pass.Block(RestBuffer, rest, BlockStage::kRest);
  }
  return !pass.Ended;
}

std::int64_t SpeedSample(std::size_t bytes, std::uint64_t micros) {
  // At least 1, so a block too quick for the clock does not divide by zero. 64000 bytes in 1000
  // microseconds give 62500.
  std::uint64_t divisor = 1024 * std::max<std::uint64_t>(micros, 1);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * 1000000 / divisor);
}

void StartBlockClock() {
  const platform::ClockReading now = platform::ReadClock();
  CopyStats.BlockStart = {now.Time.Hours, now.Time.Minutes, now.Time.Seconds, now.Time.Hundredths};
  CopyStats.BlockStartMicros = now.Micros;
}

void EndBlockClock(std::size_t moved) {
  const platform::ClockReading now = platform::ReadClock();
  CopyStats.BlockEndMicros = now.Micros;
  CopyStats.BlockEnd = {now.Time.Hours, now.Time.Minutes, now.Time.Seconds, now.Time.Hundredths};
  // The start is read back from CopyStats because CopyBlock may have shifted it. A block that
  // moved nothing adds 0 but still counts as a sample.
  CopyStats.SpeedSum += SpeedSample(moved, CopyStats.BlockEndMicros - CopyStats.BlockStartMicros);
  CopyStats.SpeedSamples += 1;
}
