// The presenter in the copy's situation: the progress windows rewritten in
// full after every block, the console left to the presenter's thread around
// each block's transfer and offered to it after each rewrite, frames encoded
// and sent to a sink (/dev/null) at the capped rate.
//
//   BM_RewriteScreen/0         rewrites with no presenter: the console alone
//   BM_RewriteScreen/1         the same with the presenter attached: the
//                              difference is what sharing and the frames cost
//   BM_ShortWrite/0, /1        one nine-character write without and with the
//                              presenter: the cost per call
//   BM_SixteenThousandBlocks/µs  16,000 rewrites, one per simulated block of
//                              that many microseconds (0: back to back), with
//                              the bytes and frames that reached the terminal
//   BM_EveryRewriteAFrame      16,000 rewrites each flushed: what the bytes
//                              would be without the cap
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"

namespace {

constexpr int kBlocks = 16000;

// A 50-line screen of framed windows, as the progress screen holds: per row
// four windows of a side, a label, a nine-digit number and a side, each in
// its own colours (200 writes). Only the numbers change from block to block,
// and only in the rows a copy's windows update (20 of 50).
void RewriteScreen(int block) {
  char number[16];
  for (int row = 1; row <= 50; ++row) {
    const bool live = row % 5 < 2;
    const long value = live ? 64000L * block + row : row;
    std::snprintf(number, sizeof number, "%9ld", value % 1000000000L);
    for (int window = 0; window < 4; ++window) {
      const int column = 1 + window * 20;
      platform::GotoXY(column, row);
      platform::SetTextAttr(0x1F);
      platform::Write("\xB3");
      platform::SetTextAttr(0x1E);
      platform::Write(" Bytes  ");
      platform::SetTextAttr(0x1F);
      platform::Write(number);
      platform::Write("\xB3");
    }
  }
  platform::TerminalTick();
}

struct Sink {
  int Fd = open("/dev/null", O_WRONLY);
  ~Sink() { close(Fd); }
};

void SpinFor(std::chrono::microseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_RewriteScreen(benchmark::State& state) {
  Sink sink;
  platform::ConsoleInit(50);
  if (state.range(0)) platform::PresenterAttach(sink.Fd, 50, 80, platform::ColourDepth::kTrueColour);
  int block = 0;
  for (auto _ : state) RewriteScreen(++block);
  platform::TerminalFlush();
  const platform::PresenterCounters sent = platform::PresenterStats();
  if (state.range(0)) {
    state.counters["frames"] = static_cast<double>(sent.Frames);
    state.counters["bytes_per_rewrite"] = static_cast<double>(sent.Bytes) / static_cast<double>(block);
  }
  platform::PresenterDetach();
}
BENCHMARK(BM_RewriteScreen)->Arg(0)->Arg(1);

void BM_ShortWrite(benchmark::State& state) {
  Sink sink;
  platform::ConsoleInit(50);
  if (state.range(0)) platform::PresenterAttach(sink.Fd, 50, 80, platform::ColourDepth::kTrueColour);
  for (auto _ : state) {
    platform::GotoXY(30, 20);
    platform::Write("123456789");
  }
  platform::PresenterDetach();
}
BENCHMARK(BM_ShortWrite)->Arg(0)->Arg(1);

void BM_SixteenThousandBlocks(benchmark::State& state) {
  Sink sink;
  const std::chrono::microseconds blockTime(state.range(0));
  platform::PresenterCounters total;
  for (auto _ : state) {
    platform::ConsoleInit(50);
    platform::PresenterAttach(sink.Fd, 50, 80, platform::ColourDepth::kTrueColour);
    for (int block = 1; block <= kBlocks; ++block) {
      {
        // The block's transfer: the console is the presenter's meanwhile.
        const platform::BlockingCall transfer;
        if (blockTime.count() > 0) SpinFor(blockTime);
      }
      RewriteScreen(block);
    }
    platform::TerminalFlush();
    const platform::PresenterCounters sent = platform::PresenterStats();
    total.Frames += sent.Frames;
    total.Bytes += sent.Bytes;
    platform::PresenterDetach();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(total.Frames) / runs;
  state.counters["bytes_sent"] = static_cast<double>(total.Bytes) / runs;
  state.counters["bytes_per_frame"] = static_cast<double>(total.Bytes) / static_cast<double>(total.Frames);
}
BENCHMARK(BM_SixteenThousandBlocks)->Arg(0)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EveryRewriteAFrame(benchmark::State& state) {
  Sink sink;
  platform::PresenterCounters total;
  for (auto _ : state) {
    platform::ConsoleInit(50);
    platform::PresenterAttach(sink.Fd, 50, 80, platform::ColourDepth::kTrueColour);
    for (int block = 1; block <= kBlocks; ++block) {
      RewriteScreen(block);
      platform::TerminalFlush();
    }
    const platform::PresenterCounters sent = platform::PresenterStats();
    total.Frames += sent.Frames;
    total.Bytes += sent.Bytes;
    platform::PresenterDetach();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(total.Frames) / runs;
  state.counters["bytes_sent"] = static_cast<double>(total.Bytes) / runs;
}
BENCHMARK(BM_EveryRewriteAFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
