// The block copier: moves the current file in blocks of 64000 bytes while
// that many remain, then 32768, then the rest, timing every block for a speed
// sample and reporting each one.
#include "copy/block_copier.h"

#include <algorithm>

#include "copy/engine_events.h"
#include "platform/system/program_exit.h"
#include "records/copy_stats.h"
#include "records/settings.h"

namespace {

// A file that is not open has no handle name yet: report it by its DOS name.
[[noreturn]] void FailOnPath(int code, std::string_view operation, std::string_view path) {
  platform::RunTimeError(code, operation, platform::ExpandPath(path));
}

[[noreturn]] void FailOnHandle(int code, std::string_view operation, platform::FileHandle handle) {
  platform::RunTimeError(code, operation, platform::HandleName(handle));
}

bool CopyStageBlock(unsigned char* buffer, std::size_t count, BlockStage) { return CopyBlock(buffer, count); }

// Writes the copy's bytes [from, to), which the buffer holds from `start` on.
void WriteRun(const unsigned char* buffer, std::int64_t start, std::int64_t from, std::int64_t to) {
  const auto length = static_cast<std::size_t>(to - from);
  std::size_t written = 0;
  const int code = platform::BlockWriteAt(FilePair.DestFile, from, buffer + (from - start), length, written);
  if (code != 0) FailOnHandle(code, "write", FilePair.DestFile);
  // A full disk, as in CopyBlock.
  if (written < length) FailOnHandle(platform::kDiskWriteError, "write", FilePair.DestFile);
  FilePair.WrittenTo = to;
}

// A block of a source with holes, moved by offset and told of as CopyBlock
// tells of its blocks: one wholly in a hole is neither read nor written (the
// copy's hole reads as its zeros); of one with data, only the data runs are
// written.
bool CopyBlockKeepingHoles(unsigned char* buffer, std::size_t count, BlockStage) {
  StartBlockClock();
  EngineEvents.Phase(kPhaseReading);
  const std::int64_t start = FilePair.Offset;
  const std::int64_t end = start + static_cast<std::int64_t>(count);
  platform::DataRun run = platform::DataIn(FilePair.SourceFile, start, end);
  std::size_t read = count;
  if (run.From < end) {
    const int code = platform::BlockReadAt(FilePair.SourceFile, start, buffer, count, read);
    if (code != 0) FailOnHandle(code, "read", FilePair.SourceFile);
  }
  EngineEvents.Phase(kPhaseWriting);
  // A short read (a shrunk source) ends the runs written where it ended.
  const std::int64_t got = start + static_cast<std::int64_t>(read);
  while (run.From < got) {
    const std::int64_t to = std::min(run.To, got);
    WriteRun(buffer, start, run.From, to);
    if (to == got) break;
    run = platform::DataIn(FilePair.SourceFile, to, end);
  }
  FilePair.Offset = got;
  EndBlockClock(read);
  return read == count;
}

// A copy that ends in a hole is short until its size is set. A source cut
// short meanwhile ends it where the source now ends, but never before the
// data already written, as a copy without holes would end.
void EndAtItsSize() {
  if (FilePair.WrittenTo == FilePair.Offset) return;
  std::int64_t now = 0;
  int code = platform::FileSizeOf(FilePair.SourceFile, now);
  if (code != 0) FailOnHandle(code, "read", FilePair.SourceFile);
  const std::int64_t size = std::max(FilePair.WrittenTo, std::min(FilePair.Offset, now));
  if (size == FilePair.WrittenTo) return;
  code = platform::SetFileSize(FilePair.DestFile, size);
  if (code != 0) FailOnHandle(code, "write", FilePair.DestFile);
}

}  // namespace

void OpenPair() {
  // The copier only reads the source, so a read-only file copies too.
  int code = platform::OpenExisting(SourcePath, platform::Access::kReadOnly, FilePair.SourceFile);
  if (code != 0) FailOnPath(code, "open", SourcePath);
  // A new copy may be read by no one its source was closed to.
  code = platform::CreateFile(DestPath, FilePair.DestFile, platform::PermissionsOf(FilePair.SourceFile));
  if (code != 0) FailOnPath(code, "create", DestPath);
  // Holes are kept only in an empty regular file, where one skipped reads
  // as zeros; only a source that may have some costs the look at the copy.
  FilePair.KeepsHoles = platform::MayHaveHoles(FilePair.SourceFile) &&
                        platform::IsEmptyRegularFile(FilePair.DestFile);
  FilePair.Offset = 0;
  FilePair.WrittenTo = 0;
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
  // A block moved ahead on a helper thread is timed as it moved there.
  CopyStats.BlockStartMicros -= platform::AheadBlockMicros(FilePair.DestFile);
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
  if (FilePair.KeepsHoles) {
    MoveInStages(CopyBlockKeepingHoles, true);
    EndAtItsSize();
  } else {
    MoveInStages(CopyStageBlock, true);
  }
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
