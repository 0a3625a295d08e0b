// Disk space of a drive by number (0 the current drive, 1 = A): capacity and
// free bytes, -1 for a drive that cannot be read. Answers may be up to one
// frame (about 30 ms) old.
#pragma once

#include <cstdint>

namespace platform {

std::int64_t DiskSize(int drive);
std::int64_t DiskFree(int drive);

// Test double: fixed answers for every drive that exists.
void SetFakeDiskSpace(std::int64_t size, std::int64_t free);
void UseRealDiskSpace();

}  // namespace platform
