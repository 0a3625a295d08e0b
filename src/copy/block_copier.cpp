// The block copier: moves the current file in blocks of 64000 bytes while
// that many remain, then 32768, then the rest, timing every block for a speed
// sample and reporting each one.
#include "copy/block_copier.h"

#include "copy/engine_events.h"
#include "platform/system/program_exit.h"
#include "records/copy_stats.h"
#include "records/settings.h"

namespace {

// A file that is not open has no handle name yet: report it by its DOS name.
[[noreturn]] void FailOnPath(int code, std::string_view operation, std::string_view path) {
  platform::RunTimeError(code, operation, platform::ExpandPath(path));
}

bool CopyStageBlock(unsigned char* buffer, std::size_t count, BlockStage) { return CopyBlock(buffer, count); }

}  // namespace

void OpenPair() {
  // The copier only reads the source, so a read-only file copies too.
  int code = platform::OpenExisting(SourcePath, platform::Access::kReadOnly, FilePair.SourceFile);
  if (code != 0) FailOnPath(code, "open", SourcePath);
  // A new copy may be read by no one its source was closed to.
  code = platform::CreateFile(DestPath, FilePair.DestFile, platform::PermissionsOf(FilePair.SourceFile));
  if (code != 0) FailOnPath(code, "create", DestPath);
}

void ClosePair() {
  const FilePairRecord pair = FilePair;
  FilePair = {};
  int code = platform::CloseFile(pair.SourceFile);
  if (code != 0) FailOnPath(code, "close", SourcePath);
  code = platform::CloseFile(pair.DestFile);
  if (code != 0) FailOnPath(code, "close", DestPath);
}

bool CopyBlock(unsigned char* buffer, std::size_t count) {
  StartBlockClock();
  EngineEvents.Phase(kPhaseReading);
  std::size_t read = 0;
  int code = platform::BlockRead(FilePair.SourceFile, buffer, count, read);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(FilePair.SourceFile));
  EngineEvents.Phase(kPhaseWriting);
  // Only what was read is written, so a shrunk source never puts stale
  // buffer bytes into the copy.
  std::size_t written = 0;
  code = platform::BlockWrite(FilePair.DestFile, buffer, read, written);
  if (code != 0) platform::RunTimeError(code, "write", platform::HandleName(FilePair.DestFile));
  // A write that takes less than offered means a full disk; going on would
  // leave a short copy that looks finished.
  if (written < read) {
    platform::RunTimeError(platform::kDiskWriteError, "write", platform::HandleName(FilePair.DestFile));
  }
  EndBlockClock(read);
  return read == count;
}

// TotalCopied grows by each block's size before the block, as the totals
// panels expect. When the source ends early, the block that came up short
// stays counted (and shown) at its full size, and the blocks never begun are
// not counted: TotalCopied then falls short of the size the run was told.
void CopyFile() {
  CopyStats.BlockNumber = 0;
  OpenPair();
  EngineEvents.PairOpen();
  MoveInStages(CopyStageBlock, true);
  CopyStats.BytesRemaining = 0;
  EngineEvents.Phase(kPhaseDone);

  // A user may rewrite a file that someone else owns but may not set its
  // time; the copy is complete then, so only other failures end the run.
  int code = platform::CopyModificationTime(FilePair.SourceFile, FilePair.DestFile);
  if (code != 0 && code != platform::kAccessDenied) {
    platform::RunTimeError(code, "set time", platform::HandleName(FilePair.DestFile));
  }
  ClosePair();
}
