// Disk space of the drives: only C:, the host root, exists. Its figures are
// those of the file system the destination lies on, so a small stick or a
// full partition reads as what it is.
#include "platform/system/disk_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/dos/files.h"
#include "platform/terminal/console.h"

namespace platform {
namespace {

struct DiskState {
  bool Fake = false;
  std::int64_t FakeSize = 0;
  std::int64_t FakeFree = 0;
  // A descriptor on the destination's directory, held so that asking costs
  // no walk along its path; -1 when it was not found.
  bool DestinationSet = false;
  int Directory = -1;
  // The screen shows at most one frame in about 30 ms and the copy asks
  // twice per block, so an answer is kept that long.
  bool Known = false;
  std::int64_t AskedAt = 0;
  std::int64_t Size = -1;
  std::int64_t Free = -1;
};

DiskState& State() {
  static DiskState state;
  return state;
}

constexpr std::int64_t kKeepNanos = 30000000;

// 0 is the current drive and 3 is C:; every other drive is missing.
bool DriveExists(int drive) { return drive == 0 || drive == 3; }

int Ask(const DiskState& state, struct statvfs& info) {
  if (!state.DestinationSet) return statvfs("/", &info);
  return state.Directory >= 0 ? fstatvfs(state.Directory, &info) : -1;
}

std::int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void Refresh(DiskState& state) {
  if (state.Known && NowNanos() - state.AskedAt < kKeepNanos) return;
  struct statvfs info {};
  int asked = 0;
  {
    // A hung network mount holds the answer back: the screen is left,
    // whole, to the presenter meanwhile, so frames and Ctrl-C go on.
    const BlockingCall blocking;
    asked = Ask(state, info);
  }
  if (asked == 0) {
    state.Size = static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
    state.Free = static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
  } else {
    state.Size = state.Free = -1;
  }
  state.Known = true;
  // Kept from when the answer came: a slow one is not asked again at once.
  state.AskedAt = NowNanos();
}

}  // namespace

std::int64_t DiskSize(int drive) {
  DiskState& state = State();
  if (!DriveExists(drive)) return -1;
  if (state.Fake) return state.FakeSize;
  Refresh(state);
  return state.Size;
}

std::int64_t DiskFree(int drive) {
  DiskState& state = State();
  if (!DriveExists(drive)) return -1;
  if (state.Fake) return state.FakeFree;
  Refresh(state);
  return state.Free;
}

void SetDiskSpaceDestination(std::string_view dosPath) {
  DiskState& state = State();
  if (state.Directory >= 0) close(state.Directory);
  state.Directory = -1;
  state.DestinationSet = true;
  state.Known = false;
  std::string host;
  if (ResolveHostPath(dosPath, host) != 0) return;
  // The destination may lie on a mount that hangs.
  const BlockingCall blocking;
  // A new file name, or an existing file, lies in the directory above it.
  struct stat info {};
  if (stat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    const std::size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return;
    host.resize(slash == 0 ? 1 : slash);
  }
  state.Directory = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void SetFakeDiskSpace(std::int64_t size, std::int64_t free) {
  DiskState& state = State();
  state.Fake = true;
  state.FakeSize = size;
  state.FakeFree = free;
}

void UseRealDiskSpace() {
  DiskState& state = State();
  state.Fake = false;
  state.Known = false;
}

}  // namespace platform
