// The slow-device double (tests/e2e/doubles/slow_device.cpp) preloaded into
// a run: which calls on which file take longer, and where it logs when each
// delay begins and ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/pty_harness.h"
#include "support/scratch_dir.h"

namespace harness {

struct SlowDevice {
  std::filesystem::path Path;  // the file, links resolved
  std::string Calls;           // "read", "write,close", ...
  int Millis = 2000;
  int Times = 1;  // how many of each kind are slow
  int Skip = 0;   // how many of each kind go first at their own speed
};

// The double's path as LD_PRELOAD can take it: that list is split at blanks
// and colons, so a build tree under such a path preloads a copy of the double
// made once in a scratch directory.
inline std::string PreloadableSlowDevice() {
  static const std::string path = [] {
    const std::string built = TRAXO_SLOW_DEVICE;
    if (built.find_first_of(" :") == std::string::npos) return built;
    static ScratchDir copies("sd");
    const std::filesystem::path copy = copies.Path() / "slow_device.so";
    std::error_code error;
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing, error);
    return error ? built : copy.string();
  }();
  return path;
}

// Gives `options` the environment that preloads the double, slowing `slow`
// and logging to `log`; the rest of the environment is the harness's usual
// small one.
inline void UseSlowDevice(RunOptions& options, const SlowDevice& slow, const std::filesystem::path& log) {
  const char* home = std::getenv("HOME");
  options.Environment = {"PATH=/usr/local/bin:/usr/bin:/bin", std::string("HOME=") + (home ? home : "/"),
                         "LANG=C.UTF-8", "LD_PRELOAD=" + PreloadableSlowDevice(),
                         // A sanitized program wants its runtime first; the double needs none.
                         "ASAN_OPTIONS=verify_asan_link_order=0",
                         "SLOW_DEVICE_PATH=" + std::filesystem::weakly_canonical(slow.Path).string(),
                         "SLOW_DEVICE_CALLS=" + slow.Calls, "SLOW_DEVICE_MS=" + std::to_string(slow.Millis),
                         "SLOW_DEVICE_TIMES=" + std::to_string(slow.Times),
                         "SLOW_DEVICE_SKIP=" + std::to_string(slow.Skip), "SLOW_DEVICE_LOG=" + log.string()};
  for (std::string& entry : DepthEnvironment(options.Depth)) options.Environment.push_back(entry);
}

}  // namespace harness
