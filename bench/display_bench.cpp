// The display's share of one copied block: both disk-status redraws and the
// progress redraw, on a 50-line screen with the speed graph on, with the
// clock and disk space faked so no system call is timed. Heap requests made
// during the timed loop are counted, as the block path should make none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "display/disk_status.h"
#include "display/file_list.h"
#include "display/progress_panels.h"
#include "display/screen_layout.h"
#include "display/speed_graph.h"
#include "platform/system/clock.h"
#include "platform/system/disk_space.h"
#include "platform/terminal/console.h"
#include "records/copy_stats.h"
#include "records/settings.h"

namespace {
std::atomic<long> Allocations{0};
}

// The replacements below pair malloc with free; GCC cannot see that once it
// inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void SetUpRun(std::uint8_t fiftyLines, std::uint8_t speedGraph) {
  Settings = SettingsRecord{};
  Settings.FiftyLines = fiftyLines;
  Settings.SpeedGraph = speedGraph;
  Settings.Verify = 1;
  CopyStats = {};
  ScreenLayout = {};
  for (auto& value : SpeedHistory) value = 0;
  Startup.DestDriveLetter = "C";
  Startup.DestDriveNumber = 3;
  platform::ConsoleInit(50);
  platform::SetScreenMode(fiftyLines == 1 ? platform::kMode50Lines : platform::kMode25Lines);
  SetScreenLayout();
  DrawEmptyFrames();
  ClearFileList();
  platform::SetFakeClock({10, 2, 5, 0}, 0);
  platform::SetFakeDiskSpace(4000000000000, 1000000000000);
  CopyStats.RunStart = 10 * 3600;
  CopyStats.FileCount = 3;
  CopyStats.FilesCopied = 2;
  CopyStats.TotalBytes = 1LL << 30;
  CopyStats.FileSize = 1LL << 30;
  CopyStats.BytesRemaining = 1LL << 30;
}

void CountBlock() {
  CopyStats.BytesRemaining -= 64000;
  if (CopyStats.BytesRemaining < 0) CopyStats.BytesRemaining = CopyStats.FileSize;
  CopyStats.BlockNumber += 1;
  CopyStats.TotalCopied += 64000;
  CopyStats.SpeedSum += 1500;
  CopyStats.SpeedSamples += 1;
}

void RedrawBlock() {
  CountBlock();
  ShowDiskStatus(0);
  ShowDiskStatus(1);
  ShowProgress(64000);
}

// The same on a terminal: the queued drawing is done before the block's
// read and before its write, as the calls that may block do it.
void RedrawBlockWatched() {
  CountBlock();
  ShowDiskStatus(0);
  platform::SettlePendingDraw();
  ShowDiskStatus(1);
  platform::SettlePendingDraw();
  ShowProgress(64000);
}

template <void (*Redraw)()>
void RunBlocks(benchmark::State& state) {
  const long before = Allocations.load();
  for (auto _ : state) Redraw();
  state.counters["allocations/block"] = benchmark::Counter(static_cast<double>(Allocations.load() - before),
                                                           benchmark::Counter::kAvgIterations);
  benchmark::DoNotOptimize(platform::CellAt(1, 1));
}

void BM_BlockRedraw50LinesWithGraph(benchmark::State& state) {
  SetUpRun(1, 1);
  RunBlocks<RedrawBlock>(state);
}
BENCHMARK(BM_BlockRedraw50LinesWithGraph);

void BM_BlockRedraw50LinesNoGraph(benchmark::State& state) {
  SetUpRun(1, 0);
  RunBlocks<RedrawBlock>(state);
}
BENCHMARK(BM_BlockRedraw50LinesNoGraph);

void BM_BlockRedraw25Lines(benchmark::State& state) {
  SetUpRun(0, 1);
  RunBlocks<RedrawBlock>(state);
}
BENCHMARK(BM_BlockRedraw25Lines);

void BM_BlockRedrawWatched50LinesWithGraph(benchmark::State& state) {
  SetUpRun(1, 1);
  RunBlocks<RedrawBlockWatched>(state);
}
BENCHMARK(BM_BlockRedrawWatched50LinesWithGraph);

void BM_BlockRedrawWatched25Lines(benchmark::State& state) {
  SetUpRun(0, 1);
  RunBlocks<RedrawBlockWatched>(state);
}
BENCHMARK(BM_BlockRedrawWatched25Lines);

// In a copy each redraw follows a block's read and write, which move 64000
// bytes into the buffer and out of it and push the screen out of the nearest
// cache. Two copies of 64000 bytes stand in for them here; the redraw's share
// is the difference from BM_BlockCopiesAlone.
struct BlockTraffic {
  std::vector<unsigned char> Cache = std::vector<unsigned char>(2 * 64000, 1);
  std::vector<unsigned char> Buffer = std::vector<unsigned char>(64000, 2);
  std::size_t Turn = 0;
  void Move() {
    unsigned char* page = Cache.data() + (Turn++ % 2) * 64000;
    std::memcpy(Buffer.data(), page, 64000);
    std::memcpy(page, Buffer.data(), 64000);
    benchmark::ClobberMemory();
  }
};

void BM_BlockCopiesAlone(benchmark::State& state) {
  BlockTraffic traffic;
  for (auto _ : state) traffic.Move();
}
BENCHMARK(BM_BlockCopiesAlone);

void BM_BlockCopiesAndRedraw50LinesWithGraph(benchmark::State& state) {
  SetUpRun(1, 1);
  BlockTraffic traffic;
  for (auto _ : state) {
    traffic.Move();
    RedrawBlock();
  }
}
BENCHMARK(BM_BlockCopiesAndRedraw50LinesWithGraph);

// The pieces alone, to see where the time goes.
void BM_ShowDiskStatusLarge(benchmark::State& state) {
  SetUpRun(1, 1);
  std::uint8_t phase = 0;
  for (auto _ : state) {
    ShowDiskStatus(phase);
    phase ^= 1;
  }
}
BENCHMARK(BM_ShowDiskStatusLarge);

void BM_DrawSpeedGraph(benchmark::State& state) {
  SetUpRun(1, 1);
  CopyStats.SpeedSamples = 1;
  for (auto _ : state) DrawSpeedGraph(ScreenLayout, AdvanceSpeedGraph(700));
}
BENCHMARK(BM_DrawSpeedGraph);

}  // namespace

BENCHMARK_MAIN();
