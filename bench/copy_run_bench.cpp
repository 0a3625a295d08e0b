// A copy run of many small files, timed per file, beside a loop that makes the
// same system calls and nothing else. If the copy run had a per-file cost that
// grows with the number of files, its time per file at 10,000 files would
// rise above its time at 1,000; the distance to the bare loop is what the
// program itself spends per file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "catalogue/catalogue.h"
#include "display/screen_layout.h"
#include "driver/copy_run.h"
#include "driver/copy_stats.h"
#include "driver/program.h"
#include "driver/settings.h"
#include "platform/system/clock.h"
#include "platform/system/disk_space.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"

namespace {

constexpr std::size_t kFileSize = 300;

// Processor time spent in the program itself, not in the kernel.
double UserMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) * 1e6 + static_cast<double>(usage.ru_utime.tv_usec);
}

// One source directory per file count, made once and removed at exit.
struct Scratch {
  std::string Root;
  std::map<int, std::string> Sources;

  Scratch() {
    char pattern[] = "/tmp/BNXXXXXX";
    if (mkdtemp(pattern) != nullptr) Root = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!Root.empty()) std::filesystem::remove_all(Root, ignored);
  }

  const std::string& SourceDir(int files) {
    auto found = Sources.find(files);
    if (found != Sources.end()) return found->second;
    const std::string dir = Root + "/S" + std::to_string(files);
    std::filesystem::create_directories(dir);
    const std::string content(kFileSize, 'q');
    for (int n = 0; n < files; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "F%06d.DAT", n);
      std::FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
      if (file == nullptr) break;
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    }
    return Sources[files] = dir;
  }

  std::string FreshDest(int files) {
    const std::string dir = Root + "/D" + std::to_string(files);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir;
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// per_file: wall time per file; user_us_per_file: the processor time per file
// outside the system calls.
void SetPerFileCounters(benchmark::State& state, int files, double userMicros) {
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["per_file"] = benchmark::Counter(static_cast<double>(files),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["user_us_per_file"] = userMicros / static_cast<double>(state.iterations() * files);
}

// The whole copy run: catalogue scan, destination check, per file the name
// building, both probes, the File List row and the block copy.
void BM_CopyRun(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string source = TheScratch().SourceDir(files);
  double user = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dest = TheScratch().FreshDest(files);
    ResetProgramState();
    platform::ConsoleInit(50);
    platform::ScriptKeys("");
    platform::SetFakeClock(platform::ClockTime{12, 0, 0, 0}, 1);
    platform::SetFakeDiskSpace(1LL << 40, 1LL << 39);
    platform::SetScreenMode(platform::kMode50Lines);
    SetScreenLayout();
    SourcePath = source + "/*.*";
    DestPath = dest;
    state.ResumeTiming();

    const double before = UserMicros();
    ScanSources(SourcePath.View());
    CopyRun();
    user += UserMicros() - before;
    benchmark::DoNotOptimize(CopyStats.TotalCopied);
  }
  if (CopyStats.FilesCopied != files) state.SkipWithError("not every file was copied");
  SetPerFileCounters(state, files, user);
}
BENCHMARK(BM_CopyRun)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The system calls one file needs at the least: list it, probe both names,
// open both, move the bytes, give the copy its time, close.
void BM_BareSystemCalls(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string source = TheScratch().SourceDir(files);
  char buffer[kFileSize];
  double user = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dest = TheScratch().FreshDest(files);
    state.ResumeTiming();
    const double before = UserMicros();
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
      const std::string from = entry.path().string();
      const std::string to = dest + "/" + entry.path().filename().string();
      struct stat a {
      }, b{};
      stat(from.c_str(), &a);
      stat(to.c_str(), &b);
      const int in = open(from.c_str(), O_RDONLY);
      fstat(in, &a);
      close(in);
      const int probe = open(to.c_str(), O_RDONLY);
      if (probe >= 0) close(probe);
      const int src = open(from.c_str(), O_RDONLY);
      const int dst = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const ssize_t got = read(src, buffer, sizeof buffer);
      if (got > 0 && write(dst, buffer, static_cast<std::size_t>(got)) != got) state.SkipWithError("write");
      const timespec times[2] = {a.st_atim, a.st_mtim};
      futimens(dst, times);
      close(src);
      close(dst);
    }
    user += UserMicros() - before;
  }
  SetPerFileCounters(state, files, user);
}
BENCHMARK(BM_BareSystemCalls)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The catalogue alone: scanning is linear in the number of files.
void BM_ScanSources(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string pattern = TheScratch().SourceDir(files) + "/*.*";
  double user = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetProgramState();
    state.ResumeTiming();
    const double before = UserMicros();
    ScanSources(pattern);
    user += UserMicros() - before;
    benchmark::DoNotOptimize(Catalogue.EntryCount);
  }
  if (Catalogue.EntryCount != static_cast<std::uint32_t>(files)) state.SkipWithError("scan missed files");
  SetPerFileCounters(state, files, user);
}
BENCHMARK(BM_ScanSources)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
