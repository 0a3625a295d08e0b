// Heap blocks from malloc; a request that cannot be met is run-time error 203.
#include "platform/heap.h"

#include <cstdlib>

#include "platform/dos_files.h"
#include "platform/program_exit.h"

namespace platform {
namespace {

std::size_t heapLimit = 0;
std::size_t heapTaken = 0;

}  // namespace

void* GetMem(std::size_t size) {
  if (heapLimit != 0 && (size > heapLimit || heapTaken > heapLimit - size))
    RunTimeError(kHeapOverflow, "heap", "");
  void* block = std::malloc(size ? size : 1);
  if (!block) RunTimeError(kHeapOverflow, "heap", "");
  heapTaken += size;
  return block;
}

void FreeMem(void* block, std::size_t size) {
  if (!block) return;
  std::free(block);
  heapTaken = size > heapTaken ? 0 : heapTaken - size;
}

void SetHeapLimit(std::size_t bytes) { heapLimit = bytes; }

}  // namespace platform
