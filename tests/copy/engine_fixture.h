// A scratch directory, the program records as the copy run leaves them for
// one file, and a recorder of every report the copy engine makes.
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
#include "copy/engine_events.h"
#include "display/screen_layout.h"
#include "platform/system/clock.h"
#include "platform/system/heap.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "records/copy_stats.h"
#include "records/keys.h"
#include "records/settings.h"
#include "support/descriptors.h"
#include "support/program_state.h"
#include "support/scratch_dir.h"

namespace copytest {

using Bytes = std::vector<unsigned char>;

// The engine's reports, named after the windows the program draws them in.
enum class EngineCall : std::uint8_t { kInOutFiles, kDiskStatus, kProgress };

struct Call {
  EngineCall Kind;
  std::int64_t Value;
  bool operator==(const Call&) const = default;
};

inline std::vector<Call> Calls;
// Moves the fake clock inside a block's timed span, on this disk phase.
inline int AdvancePhase = -1;
inline std::uint64_t AdvanceMicros = 0;

inline void RecordCall(EngineCall kind, std::int64_t value) {
  Calls.push_back({kind, value});
  if (kind == EngineCall::kDiskStatus && value == AdvancePhase) {
    platform::AdvanceFakeClock(AdvanceMicros);
  }
}

// The engine connected to the recorder, in place of the windows.
inline constexpr EngineEventTable kRecorder{
    .PairOpen = [] { RecordCall(EngineCall::kInOutFiles, 0); },
    .Phase = [](DiskPhase phase) { RecordCall(EngineCall::kDiskStatus, phase); },
    .BlockDone = [](std::int64_t bytes) { RecordCall(EngineCall::kProgress, bytes); },
};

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
  for (const Call& call : Calls) {
    if (call.Kind == EngineCall::kProgress) sizes.push_back(call.Value);
  }
  return sizes;
}

// What a copy of a file moved in these blocks tells the windows.
inline std::vector<Call> CopyCalls(const std::vector<std::int64_t>& blocks) {
  std::vector<Call> calls{{EngineCall::kInOutFiles, 0}};
  for (std::int64_t size : blocks) {
    calls.push_back({EngineCall::kDiskStatus, 0});
    calls.push_back({EngineCall::kDiskStatus, 1});
    calls.push_back({EngineCall::kProgress, size});
  }
  calls.push_back({EngineCall::kDiskStatus, 2});
  return calls;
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
    Calls.clear();
    AdvancePhase = -1;
    EngineEvents = kRecorder;
    dir_ = harness::MakeScratchDir("traxo-copy-").string();
    ASSERT_FALSE(dir_.empty());
  }

  void TearDown() override {
    EngineEvents = {};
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
