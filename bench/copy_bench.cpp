// CopyFile against a plain read/write loop of 64000-byte blocks on the same
// page-cached data: what the timing, the counters and the per-block redraw of
// the progress windows (in 50-line mode on the virtual console, no presenter)
// cost on top of the system calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "copy/block_copier.h"
#include "display/screen_layout.h"
#include "driver/copy_run.h"
#include "driver/copy_stats.h"
#include "driver/program.h"
#include "driver/settings.h"
#include "platform/terminal/console.h"

namespace {

constexpr std::int64_t kBigSize = 256 << 20;
constexpr int kSmallFiles = 1000;
constexpr int kSmallSize = 100;

struct Scratch {
  std::string Dir;
  std::string Big;
  std::vector<std::string> Small;

  Scratch() {
    // In memory when it can be, so disk writeback does not drown the
    // difference being measured.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/traxo-bench-XXXXXX"
                                                        : "/tmp/traxo-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    Big = Dir + "/big.bin";
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(1);
    int fd = open(Big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::int64_t done = 0; done < kBigSize; done += static_cast<std::int64_t>(block.size())) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t value = random();
        std::memcpy(block.data() + i, &value, 8);
      }
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    close(fd);
    for (int i = 0; i < kSmallFiles; ++i) {
      Small.push_back(Dir + "/s" + std::to_string(i) + ".txt");
      fd = open(Small.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (write(fd, block.data(), kSmallSize) != kSmallSize) std::abort();
      close(fd);
    }
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void SetUpScreen() {
  ResetProgramState();
  platform::ConsoleInit(50);
  platform::SetScreenMode(platform::kMode50Lines);
  SetScreenLayout();
  DrawEmptyFrames();
  LastKey = kNoKey;
}

void TraxoCopy(const std::string& source, const std::string& dest, std::int64_t size) {
  SourcePath = source;
  DestPath = dest;
  CopyStats.FileSize = size;
  CopyStats.BytesRemaining = size;
  CopyFile();
}

void PlainCopy(const std::string& source, const std::string& dest) {
  static char buffer[64000];
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) std::abort();
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) std::abort();
    if (n == 0) break;
    if (write(out, buffer, static_cast<size_t>(n)) != n) std::abort();
  }
  close(in);
  close(out);
}

double Seconds(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both copies of the 256 MiB file in every iteration, taking turns at going
// first, so both meet the same page-cache conditions; the ratio is TRAXO's
// time over the loop's.
void BM_BigFileSideBySide(benchmark::State& state) {
  Scratch& scratch = TheScratch();
  SetUpScreen();
  PlainCopy(scratch.Big, scratch.Dir + "/warm.bin");  // bring the source into the page cache
  double traxo = 0, plain = 0;
  bool traxoFirst = true;
  for (auto _ : state) {
    if (!traxoFirst) plain += Seconds([&] { PlainCopy(scratch.Big, scratch.Dir + "/out-plain.bin"); });
    traxo += Seconds([&] { TraxoCopy(scratch.Big, scratch.Dir + "/out-traxo.bin", kBigSize); });
    if (traxoFirst) plain += Seconds([&] { PlainCopy(scratch.Big, scratch.Dir + "/out-plain.bin"); });
    traxoFirst = !traxoFirst;
  }
  const double mib = static_cast<double>(kBigSize) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["traxo_MiB/s"] = mib / traxo;
  state.counters["plain_MiB/s"] = mib / plain;
  state.counters["ratio"] = traxo / plain;
}
BENCHMARK(BM_BigFileSideBySide)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// Per-file cost: 1000 files of 100 bytes, each copied alone, both ways.
void BM_SmallFilesSideBySide(benchmark::State& state) {
  Scratch& scratch = TheScratch();
  SetUpScreen();
  const std::string traxoOut = scratch.Dir + "/small-traxo.txt";
  const std::string plainOut = scratch.Dir + "/small-plain.txt";
  double traxo = 0, plain = 0;
  for (auto _ : state) {
    traxo += Seconds([&] {
      for (const std::string& file : scratch.Small) TraxoCopy(file, traxoOut, kSmallSize);
    });
    plain += Seconds([&] {
      for (const std::string& file : scratch.Small) PlainCopy(file, plainOut);
    });
  }
  const double files = static_cast<double>(kSmallFiles) * static_cast<double>(state.iterations());
  state.counters["traxo_us/file"] = traxo / files * 1e6;
  state.counters["plain_us/file"] = plain / files * 1e6;
  state.counters["extra_us/file"] = (traxo - plain) / files * 1e6;
  state.counters["ratio"] = traxo / plain;
}
BENCHMARK(BM_SmallFilesSideBySide)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
