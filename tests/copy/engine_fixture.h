// A scratch directory, the program records as the copy run leaves them for
// one file, and a record of every display call the copy engine makes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "copy/block_copier.h"
#include "display/screen_layout.h"
#include "driver/copy_run.h"
#include "driver/copy_stats.h"
#include "driver/program.h"
#include "driver/settings.h"
#include "platform/system/clock.h"
#include "platform/system/heap.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "support/descriptors.h"

namespace copytest {

using Bytes = std::vector<unsigned char>;

struct Call {
  EngineCall Kind;
  std::int64_t Value;
  bool operator==(const Call&) const = default;
};

inline std::vector<Call> g_Calls;
// Moves the fake clock inside a block's timed span, on this disk phase.
inline int g_AdvancePhase = -1;
inline std::uint64_t g_AdvanceMicros = 0;

inline void RecordCall(EngineCall kind, std::int64_t value) {
  g_Calls.push_back({kind, value});
  if (kind == EngineCall::kDiskStatus && value == g_AdvancePhase) {
    platform::AdvanceFakeClock(g_AdvanceMicros);
  }
}

inline std::ostream& operator<<(std::ostream& out, const Call& call) {
  const char* names[] = {"InOutFiles", "DiskStatus", "Progress"};
  return out << names[static_cast<int>(call.Kind)] << "(" << call.Value << ")";
}

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int OpenDescriptors() { return harness::OpenFileDescriptors(); }

// The block sizes the copier and the verifier move, from the calls seen.
inline std::vector<std::int64_t> ProgressSizes() {
  std::vector<std::int64_t> sizes;
  for (const Call& call : g_Calls) {
    if (call.Kind == EngineCall::kProgress) sizes.push_back(call.Value);
  }
  return sizes;
}

// Puts the run-time report on stderr, so death tests can match its text.
inline void ReportScreenOnExit(int) { std::cerr << platform::ExitReport() << "\n"; }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    platform::ConsoleInit(50);
    platform::SetScreenMode(platform::kMode50Lines);
    SetScreenLayout();
    platform::UseRealClock();
    platform::SetHeapLimit(0);
    LastKey = kNoKey;
    g_Calls.clear();
    g_AdvancePhase = -1;
    g_EngineObserver = RecordCall;
    char pattern[] = "/tmp/traxo-copy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    g_EngineObserver = nullptr;
    platform::UseRealClock();
    platform::SetHeapLimit(0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // As the copy run leaves the records before CopyFile.
  void PrepareFile(const std::string& source, const std::string& dest, std::int64_t size) {
    SourcePath = source;
    DestPath = dest;
    CopyStats.FileSize = size;
    CopyStats.BytesRemaining = size;
  }

  std::string dir_;
};

}  // namespace copytest
