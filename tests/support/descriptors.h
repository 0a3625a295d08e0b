// Counting the files this process holds open, to tell that none is left
// behind.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace harness {

// Descriptors open on anything but a directory: the program may keep a
// directory open on purpose (to read its stamp cheaply), never a file.
inline int OpenFileDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    ++count;
  }
  return count;
}

}  // namespace harness
