// The virtual console alone (no presenter): what a full rewrite of the 80x50
// screen costs, as one write per row and as the many short writes in changing
// colours that the progress windows make.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/terminal/console.h"

namespace {

void BM_FullScreenRowWrites(benchmark::State& state) {
  platform::ConsoleInit(50);
  std::string rows[50];
  for (int row = 0; row < 50; ++row) {
    // The last row stops short of column 80: writing that cell scrolls.
    rows[row].assign(row == 49 ? 79 : 80, static_cast<char>('A' + row % 26));
  }
  for (auto _ : state) {
    for (int row = 0; row < 50; ++row) {
      platform::GotoXY(1, row + 1);
      platform::SetTextAttr(static_cast<std::uint8_t>(0x10 + row % 16));
      platform::Write(rows[row]);
    }
    benchmark::DoNotOptimize(platform::CellAt(1, 1));
  }
  state.counters["cells"] = benchmark::Counter(4000.0 * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenRowWrites);

// 50 rows of four windows, each a frame side, a label, a number of nine
// characters and a frame side: 200 writes per rewrite.
void BM_FullScreenWindowWrites(benchmark::State& state) {
  platform::ConsoleInit(50);
  char text[32];
  int counter = 0;
  for (auto _ : state) {
    // One number per rewrite, formatted once: the console is what is timed.
    std::snprintf(text, sizeof text, "\xB3 Bytes %9d\xB3", ++counter);
    const std::string_view window(text, 18);
    for (int row = 1; row <= 50; ++row) {
      for (int column = 1; column < 80; column += 20) {
        platform::GotoXY(column, row);
        platform::SetForeground(15);
        platform::SetBackground(1);
        platform::Write(window);
      }
    }
    benchmark::DoNotOptimize(platform::CellAt(1, 1));
  }
  state.counters["writes"] = benchmark::Counter(200.0 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenWindowWrites);

}  // namespace

BENCHMARK_MAIN();
