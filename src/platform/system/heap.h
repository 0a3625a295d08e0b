// Heap blocks; a request that cannot be met ends the program with 203.
#pragma once

#include <cstddef>

namespace platform {

void* GetMem(std::size_t size);
void FreeMem(void* block, std::size_t size);

// From now on an allocation of the standard library that cannot be met
// (operator new) is run-time error 203 too, not an abort. Keeps a small
// reserve, given up at the failure, so the report and the restore of the
// terminal still find memory.
void CatchAllocationFailures();

// Test double: requests fail once this many bytes are taken (0: no limit).
void SetHeapLimit(std::size_t bytes);

}  // namespace platform
