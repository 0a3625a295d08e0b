/*
 * Reads from /proc which files a stopped process holds open, how far it has got in the source and
 * whether it can write the destination.
 */
#include "support/stopped_process.h"

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace harness {

namespace fs = std::filesystem;

// Polls about once a millisecond, up to 1000 times, then gives false.
bool WaitUntilStopped(pid_t pid) {
  // SIGSTOP takes effect a moment after kill() returns.
  for (int wait = 0; wait < 1000; ++wait) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The process name stands in parentheses and may hold ")" itself, so the last one counts: in
    // "42 (a) b) T" the state follows two characters later.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Paths are compared as text with the kernel's link targets, so both must be absolute with links
// resolved.
FilesInUse InspectStopped(pid_t pid, const fs::path& source, const fs::path& dest) {
  WaitUntilStopped(pid);
  const std::string proc = "/proc/" + std::to_string(pid);
  FilesInUse use;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(proc + "/fd", error)) {
    fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    // A file unlinked while open reads "<name> (deleted)".
    const std::string text = target.string();
    if (text.ends_with(" (deleted)")) target = text.substr(0, text.size() - 10);
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    long long position = 0;
    unsigned flags = 0;
    while (info >> key) {
      if (key == "pos:") info >> position;
      // The flags are octal: 0100001 masked with O_ACCMODE leaves 1, write-only.
      if (key == "flags:") info >> std::oct >> flags >> std::dec;
    }
    if (target == dest && (flags & O_ACCMODE) != O_RDONLY) use.WritingDest = true;
    if (target == source) use.SourcePosition = position;
  }
  return use;
}

}  // namespace harness
