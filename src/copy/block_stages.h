// The stages a pass over the current file moves it in, copy and verify
// alike: blocks of 64000 bytes while that many remain, then 32768, then the
// rest in blocks of at most 32767; and the timing of every block.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kLargeBlock = 64000;
inline constexpr std::size_t kMediumBlock = 32768;
// The rest block holds at most this much; a longer rest moves in several.
inline constexpr std::size_t kRestBlockMax = 32767;

// The rest stage's buffer, for the whole run.
alignas(64) extern unsigned char RestBuffer[kMediumBlock];

enum class BlockStage : std::uint8_t { kLarge, kMedium, kRest };

// One block of a pass: `count` bytes through `buffer`, the stage's heap block
// (of `count` bytes) or, in the rest stage, RestBuffer. False when a file gave
// fewer bytes than asked, which ends the pass with this block.
using BlockMove = bool (*)(unsigned char* buffer, std::size_t count, BlockStage stage);

// Moves BytesRemaining down to 0 in the three stages. Before each block
// BytesRemaining falls and BlockNumber (and for a copy TotalCopied) rises by
// its size; after it the block is reported. The large buffer is held for the
// whole first stage, a medium one for each block of the second (given back
// after the report); a key left in LastKey ends each of those two stages
// early, and the rest then moves in several blocks. False when a block came
// up short.
bool MoveInStages(BlockMove move, bool countCopied);

// The speed sample of a block: its bytes x 1,000,000 div (1024 x its
// microseconds, at least 1).
std::int64_t SpeedSample(std::size_t bytes, std::uint64_t micros);
// Block timing: the start reads the time of day and the monotonic clock; the
// end reads them again and adds the sample of the `moved` bytes to SpeedSum.
void StartBlockClock();
void EndBlockClock(std::size_t moved);
