// Heap blocks, each on a cache line; a request that cannot be met is run-time error 203.
#include "platform/system/heap.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/dos/files.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/terminal.h"

namespace platform {
namespace {

std::size_t heapLimit = 0;
std::size_t heapTaken = 0;

// The blocks given out and not yet back (a handful). A run-time error ends
// the program with some of them taken; held here, in a list that is never
// destroyed, they stay reachable when a leak checker looks at exit.
std::vector<void*>& LiveBlocks() {
  static auto* blocks = new std::vector<void*>();
  return *blocks;
}

// The last block given back, kept for the next request of its size: the
// copier takes and gives back the same sizes file after file.
void* spare = nullptr;
std::size_t spareSize = 0;

// The kernel copies a block into a buffer that starts on a cache line some
// per cent faster than into one malloc places 16 bytes past it.
constexpr std::size_t kBlockAlignment = 64;

constexpr std::size_t kReserve = 256 * 1024;
void* reserve = nullptr;

void OnAllocationFailure() {
  static std::atomic<bool> failing{false};
  // Failing again on the way out: end without another word.
  if (failing.exchange(true)) _exit(kHeapOverflow);
  std::free(reserve);
  reserve = nullptr;
  if (!OnMainThread()) {
    // The presenter's thread: the first thread may hold the screen, so the
    // terminal is given back as a signal would, and the report goes to
    // standard error.
    TerminalAbandon();
    const std::string line = RunTimeReport(kHeapOverflow, "heap", "") + '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
    _exit(kHeapOverflow);
  }
  RunTimeError(kHeapOverflow, "heap", "");
}

}  // namespace

void CatchAllocationFailures() {
  if (!reserve) reserve = std::malloc(kReserve);
  std::set_new_handler(OnAllocationFailure);
}

void* GetMem(std::size_t size) {
  if (heapLimit != 0 && (size > heapLimit || heapTaken > heapLimit - size))
    RunTimeError(kHeapOverflow, "heap", "");
  void* block = nullptr;
  if (spare && spareSize == size) {
    block = spare;
    spare = nullptr;
  } else if (posix_memalign(&block, kBlockAlignment, size ? size : 1) != 0) {
    block = nullptr;
  }
  if (!block) RunTimeError(kHeapOverflow, "heap", "");
  LiveBlocks().push_back(block);
  heapTaken += size;
  return block;
}

void FreeMem(void* block, std::size_t size) {
  if (!block) return;
  auto& live = LiveBlocks();
  auto found = std::find(live.rbegin(), live.rend(), block);
  if (found != live.rend()) live.erase(std::next(found).base());
  std::free(spare);
  spare = block;
  spareSize = size;
  heapTaken = size > heapTaken ? 0 : heapTaken - size;
}

void SetHeapLimit(std::size_t bytes) { heapLimit = bytes; }

}  // namespace platform
