// The verifier: reads the source and its copy again in the copier's blocks
// and compares them; a difference only sets VerifyMismatch.
#include "copy/verifier.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "copy/block_copier.h"
#include "copy/engine_events.h"
#include "platform/system/heap.h"
#include "platform/system/program_exit.h"
#include "records/copy_stats.h"
#include "records/settings.h"

namespace {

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

// The stage's buffer takes the source's data and a heap block of the same
// size the copy's; in the rest, the copy's data goes into RestBuffer and the
// source's into a medium heap block.
bool VerifyStageBlock(unsigned char* buffer, std::size_t count, BlockStage stage) {
  const bool rest = stage == BlockStage::kRest;
  const std::size_t size = rest ? kMediumBlock : count;
  auto* other = static_cast<unsigned char*>(platform::GetMem(size));
  const bool whole = rest ? VerifyBlock(other, buffer, count) : VerifyBlock(buffer, other, count);
  platform::FreeMem(other, size);
  return whole;
}

}  // namespace

bool VerifyBlock(unsigned char* sourceBuffer, unsigned char* checkBuffer, std::size_t count) {
  StartBlockClock();
  EngineEvents.Phase(kPhaseVerifying);
  std::size_t sourceRead = 0;
  int code = platform::BlockRead(FilePair.SourceFile, sourceBuffer, count, sourceRead);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(FilePair.SourceFile));
  std::size_t destRead = 0;
  code = platform::BlockRead(FilePair.DestFile, checkBuffer, count, destRead);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(FilePair.DestFile));
  // Only bytes both reads delivered are compared; a short read is itself a
  // difference, since one of the files is not as long as the copy run said.
  const std::size_t compared = std::min(sourceRead, destRead);
  if (compared < count) CopyStats.VerifyMismatch = 1;
  if (std::memcmp(sourceBuffer, checkBuffer, compared) != 0) CopyStats.VerifyMismatch = 1;
  EndBlockClock(compared);
  return compared == count;
}

void VerifyFile() {
  CopyStats.BlockNumber = 0;
  CopyStats.VerifyMismatch = 0;
  OpenForReading(SourcePath, FilePair.SourceFile);
  OpenForReading(DestPath, FilePair.DestFile);
  // Without this the copy's pages would still be in memory, and every verify
  // would compare the source with what was just written, not with the disk.
  int code = platform::FlushAndDropCache(FilePair.DestFile);
  if (code != 0) platform::RunTimeError(code, "flush", platform::HandleName(FilePair.DestFile));
  EngineEvents.PairOpen();

  const bool toTheEnd = MoveInStages(VerifyStageBlock, false);
  // A file that goes on past the size the copy run took (a source that grew
  // while it was copied) differs from its copy as well.
  if (toTheEnd && CopyStats.VerifyMismatch == 0 &&
      (HasMoreBytes(FilePair.SourceFile) || HasMoreBytes(FilePair.DestFile))) {
    CopyStats.VerifyMismatch = 1;
  }
  CopyStats.BytesRemaining = 0;
  EngineEvents.Phase(kPhaseDone);
  ClosePair();
}
