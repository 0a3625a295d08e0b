// Disk space of a drive by number (0 the current drive, 1 = A): capacity and
// free bytes, -1 for a drive that cannot be read. Answers may be up to one
// frame (about 30 ms) old.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

std::int64_t DiskSize(int drive);
std::int64_t DiskFree(int drive);

// The destination as the command line names it. From now on the figures of
// the drive are those of the file system that holds it: the destination
// itself when it is an existing directory, else the directory it would be
// created in. When that directory cannot be found they are -1. Until this
// is called, the figures are those of the host root.
void SetDiskSpaceDestination(std::string_view dosPath);

// Test double: fixed answers for every drive that exists.
void SetFakeDiskSpace(std::int64_t size, std::int64_t free);
void UseRealDiskSpace();

}  // namespace platform
