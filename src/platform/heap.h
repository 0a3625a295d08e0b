// Heap blocks; a request that cannot be met ends the program with 203.
#pragma once

#include <cstddef>

namespace platform {

void* GetMem(std::size_t size);
void FreeMem(void* block, std::size_t size);

// Test double: requests fail once this many bytes are taken (0: no limit).
void SetHeapLimit(std::size_t bytes);

}  // namespace platform
