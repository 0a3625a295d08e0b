// The verifier: reads the source and its copy again in the copier's blocks
// and compares them; a difference only sets VerifyMismatch.
#include "copy/verifier.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "copy/block_copier.h"
#include "display/disk_status.h"
#include "driver/copy_run.h"
#include "driver/copy_stats.h"
#include "driver/settings.h"
#include "platform/system/heap.h"
#include "platform/system/program_exit.h"

namespace {

constexpr std::int64_t kLarge = kLargeBlock;
constexpr std::int64_t kMedium = kMediumBlock;

// Set by VerifyBlock when either file gave fewer bytes than asked: there is
// nothing more to compare, and the pair already counts as different.
bool g_FileEnded = false;

// Whether the file holds a byte past where the pass stopped.
bool HasMoreBytes(platform::FileHandle handle) {
  unsigned char byte = 0;
  std::size_t read = 0;
  int code = platform::BlockRead(handle, &byte, 1, read);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(handle));
  return read != 0;
}

void OpenForReading(std::string_view path, platform::FileHandle& handle) {
  int code = platform::OpenExisting(path, platform::Access::kReadOnly, handle);
  if (code != 0) platform::RunTimeError(code, "open", platform::ExpandPath(path));
}

}  // namespace

void VerifyBlock(unsigned char* sourceBuffer, unsigned char* checkBuffer, std::size_t count) {
  StartBlockClock();
  EngineDiskStatus(kPhaseVerifying);
  std::size_t sourceRead = 0;
  int code = platform::BlockRead(SourceFile, sourceBuffer, count, sourceRead);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(SourceFile));
  std::size_t destRead = 0;
  code = platform::BlockRead(DestFile, checkBuffer, count, destRead);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(DestFile));
  // Only bytes both reads delivered are compared; a short read is itself a
  // difference, since one of the files is not as long as the copy run said.
  std::size_t compared = std::min(sourceRead, destRead);
  if (compared < count) {
    CopyStats.VerifyMismatch = 1;
    g_FileEnded = true;
  }
  if (std::memcmp(sourceBuffer, checkBuffer, compared) != 0) CopyStats.VerifyMismatch = 1;
  EndBlockClock();
  CopyStats.SpeedSum += SpeedSample(compared, CopyStats.BlockEndMicros - CopyStats.BlockStartMicros);
  CopyStats.SpeedSamples += 1;
}

void VerifyFile() {
  CopyStats.BlockNumber = 0;
  CopyStats.VerifyMismatch = 0;
  g_FileEnded = false;
  OpenForReading(SourcePath, SourceFile);
  OpenForReading(DestPath, DestFile);
  // Without this the copy's pages would still be in memory, and every verify
  // would compare the source with what was just written, not with the disk.
  int code = platform::FlushAndDropCache(DestFile);
  if (code != 0) platform::RunTimeError(code, "flush", platform::HandleName(DestFile));
  EngineInOutFiles();

  auto* largeBuffer = static_cast<unsigned char*>(platform::GetMem(kLargeBlock));
  while (!g_FileEnded && CopyStats.BytesRemaining >= kLarge) {
    CopyStats.BytesRemaining -= kLarge;
    CopyStats.BlockNumber += 1;
    auto* largeCheckBuffer = static_cast<unsigned char*>(platform::GetMem(kLargeBlock));
    VerifyBlock(largeBuffer, largeCheckBuffer, kLargeBlock);
    platform::FreeMem(largeCheckBuffer, kLargeBlock);
    EngineProgress(kLarge);
    if (LastKey != kNoKey) break;
  }
  platform::FreeMem(largeBuffer, kLargeBlock);

  while (!g_FileEnded && CopyStats.BytesRemaining >= kMedium) {
    auto* mediumBuffer = static_cast<unsigned char*>(platform::GetMem(kMediumBlock));
    CopyStats.BytesRemaining -= kMedium;
    CopyStats.BlockNumber += 1;
    auto* mediumCheckBuffer = static_cast<unsigned char*>(platform::GetMem(kMediumBlock));
    VerifyBlock(mediumBuffer, mediumCheckBuffer, kMediumBlock);
    platform::FreeMem(mediumCheckBuffer, kMediumBlock);
    EngineProgress(kMedium);
    platform::FreeMem(mediumBuffer, kMediumBlock);
    if (LastKey != kNoKey) break;
  }

  // The rest: source data in MediumBuffer, the copy's in RestBuffer, in
  // blocks of at most kRestBlockMax (several when a stage loop was left early).
  while (!g_FileEnded && CopyStats.BytesRemaining >= 1) {
    std::int64_t n = std::min<std::int64_t>(CopyStats.BytesRemaining, kRestBlockMax);
    CopyStats.BytesRemaining -= n;
    CopyStats.BlockNumber += 1;
    auto* mediumBuffer = static_cast<unsigned char*>(platform::GetMem(kMediumBlock));
    VerifyBlock(mediumBuffer, RestBuffer, static_cast<std::size_t>(n));
    platform::FreeMem(mediumBuffer, kMediumBlock);
    EngineProgress(n);
  }
  // A file that goes on past the size the copy run took (a source that grew
  // while it was copied) differs from its copy as well.
  if (!g_FileEnded && CopyStats.VerifyMismatch == 0 && (HasMoreBytes(SourceFile) || HasMoreBytes(DestFile))) {
    CopyStats.VerifyMismatch = 1;
  }
  CopyStats.BytesRemaining = 0;
  EngineDiskStatus(kPhaseDone);
  ClosePair();
}
