// The block copier: moves the current file in blocks of 64000 bytes while
// that many remain, then 32768, then the rest, timing every block for a speed
// sample and redrawing the progress windows after each one.
#include "copy/block_copier.h"

#include <algorithm>
#include <cstdint>

#include "display/disk_status.h"
#include "display/file_list.h"
#include "display/progress_panels.h"
#include "driver/copy_run.h"
#include "driver/copy_stats.h"
#include "driver/settings.h"
#include "platform/system/clock.h"
#include "platform/system/heap.h"
#include "platform/system/program_exit.h"

unsigned char RestBuffer[kMediumBlock];

namespace {

constexpr std::int64_t kLarge = kLargeBlock;
constexpr std::int64_t kMedium = kMediumBlock;

// Set by CopyBlock when the source gave fewer bytes than asked: it has shrunk
// since its size was taken, so the copy of this file ends with that block.
bool g_SourceEnded = false;

// A file that is not open has no handle name yet: report it by its DOS name.
[[noreturn]] void FailOnPath(int code, std::string_view operation, std::string_view path) {
  platform::RunTimeError(code, operation, platform::ExpandPath(path));
}

// The rest goes through RestBuffer in blocks of at most kRestBlockMax bytes:
// one block when both stages ran to their end, several when a stage loop was
// left early by a key.
void CopyRestBlocks() {
  while (!g_SourceEnded && CopyStats.BytesRemaining >= 1) {
    std::int64_t n = std::min<std::int64_t>(CopyStats.BytesRemaining, kRestBlockMax);
    CopyStats.BytesRemaining -= n;
    CopyStats.BlockNumber += 1;
    CopyStats.TotalCopied += n;
    CopyBlock(RestBuffer, static_cast<std::size_t>(n));
    EngineProgress(n);
  }
}

}  // namespace

void EngineDiskStatus(std::uint8_t phase) {
  ShowDiskStatus(phase);
  if (g_EngineObserver) g_EngineObserver(EngineCall::kDiskStatus, phase);
}

void EngineProgress(std::int64_t blockSize) {
  ShowProgress(blockSize);
  if (g_EngineObserver) g_EngineObserver(EngineCall::kProgress, blockSize);
}

void EngineInOutFiles() {
  ShowInOutFiles();
  if (g_EngineObserver) g_EngineObserver(EngineCall::kInOutFiles, 0);
}

std::int64_t SpeedSample(std::size_t bytes, std::uint64_t micros) {
  std::uint64_t divisor = 1024 * std::max<std::uint64_t>(micros, 1);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * 1000000 / divisor);
}

void StartBlockClock() {
  platform::ClockTime now = platform::TimeOfDayNow();
  CopyStats.BlockStart = {now.Hours, now.Minutes, now.Seconds, now.Hundredths};
  CopyStats.BlockStartMicros = platform::MonotonicMicros();
}

void EndBlockClock() {
  CopyStats.BlockEndMicros = platform::MonotonicMicros();
  platform::ClockTime now = platform::TimeOfDayNow();
  CopyStats.BlockEnd = {now.Hours, now.Minutes, now.Seconds, now.Hundredths};
}

void OpenPair() {
  // The copier only reads the source, so a read-only file copies too.
  int code = platform::OpenExisting(SourcePath, platform::Access::kReadOnly, SourceFile);
  if (code != 0) FailOnPath(code, "open", SourcePath);
  // A new copy may be read by no one its source was closed to.
  code = platform::CreateFile(DestPath, DestFile, platform::PermissionsOf(SourceFile));
  if (code != 0) FailOnPath(code, "create", DestPath);
}

void ClosePair() {
  platform::FileHandle source = SourceFile;
  platform::FileHandle dest = DestFile;
  SourceFile = platform::kNoHandle;
  DestFile = platform::kNoHandle;
  int code = platform::CloseFile(source);
  if (code != 0) FailOnPath(code, "close", SourcePath);
  code = platform::CloseFile(dest);
  if (code != 0) FailOnPath(code, "close", DestPath);
}

void CopyBlock(unsigned char* buffer, std::size_t count) {
  StartBlockClock();
  EngineDiskStatus(kPhaseReading);
  std::size_t read = 0;
  int code = platform::BlockRead(SourceFile, buffer, count, read);
  if (code != 0) platform::RunTimeError(code, "read", platform::HandleName(SourceFile));
  if (read < count) g_SourceEnded = true;
  EngineDiskStatus(kPhaseWriting);
  // Only what was read is written, so a shrunk source never puts stale
  // buffer bytes into the copy.
  std::size_t written = 0;
  code = platform::BlockWrite(DestFile, buffer, read, written);
  if (code != 0) platform::RunTimeError(code, "write", platform::HandleName(DestFile));
  // A write that takes less than offered means a full disk; going on would
  // leave a short copy that looks finished.
  if (written < read) {
    platform::RunTimeError(platform::kDiskWriteError, "write", platform::HandleName(DestFile));
  }
  EndBlockClock();
  CopyStats.SpeedSum += SpeedSample(read, CopyStats.BlockEndMicros - CopyStats.BlockStartMicros);
  CopyStats.SpeedSamples += 1;
}

// TotalCopied grows by each block's size before the block, as the totals
// panels expect. When the source ends early, the block that came up short
// stays counted (and shown) at its full size, and the blocks never begun are
// not counted: TotalCopied then falls short of the size the run was told.
void CopyFile() {
  CopyStats.BlockNumber = 0;
  g_SourceEnded = false;
  OpenPair();
  EngineInOutFiles();

  auto* largeBuffer = static_cast<unsigned char*>(platform::GetMem(kLargeBlock));
  while (!g_SourceEnded && CopyStats.BytesRemaining >= kLarge) {
    CopyStats.BytesRemaining -= kLarge;
    CopyStats.BlockNumber += 1;
    CopyStats.TotalCopied += kLarge;
    CopyBlock(largeBuffer, kLargeBlock);
    EngineProgress(kLarge);
    if (LastKey != kNoKey) break;
  }
  platform::FreeMem(largeBuffer, kLargeBlock);

  while (!g_SourceEnded && CopyStats.BytesRemaining >= kMedium) {
    auto* mediumBuffer = static_cast<unsigned char*>(platform::GetMem(kMediumBlock));
    CopyStats.BytesRemaining -= kMedium;
    CopyStats.BlockNumber += 1;
    CopyStats.TotalCopied += kMedium;
    CopyBlock(mediumBuffer, kMediumBlock);
    EngineProgress(kMedium);
    platform::FreeMem(mediumBuffer, kMediumBlock);
    if (LastKey != kNoKey) break;
  }

  CopyRestBlocks();
  CopyStats.BytesRemaining = 0;
  EngineDiskStatus(kPhaseDone);

  // A user may rewrite a file that someone else owns but may not set its
  // time; the copy is complete then, so only other failures end the run.
  int code = platform::CopyModificationTime(SourceFile, DestFile);
  if (code != 0 && code != platform::kAccessDenied) {
    platform::RunTimeError(code, "set time", platform::HandleName(DestFile));
  }
  ClosePair();
}
