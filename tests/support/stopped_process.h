// What a program stopped with SIGSTOP is doing with its files, read from
// /proc, so a test can strike at a known point of a copy.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace harness {

// Whether the program holds `dest` open for writing (the copy pass, not the
// verify) and where it stands in `source` (-1 when it is not open).
struct FilesInUse {
  bool WritingDest = false;
  long long SourcePosition = -1;
};

// Waits (up to a second) for the stop to take effect; false if it never did.
bool WaitUntilStopped(pid_t pid);
FilesInUse InspectStopped(pid_t pid, const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace harness
