// Cost of the file services per file in large directories: resolving a name
// the search gave out, creating copies under remembered names, and path
// expansion. Run with 100 and 10,000 files: the per-file cost must not grow.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/files.h"

namespace {

// One source directory per size, of long host names that all need aliases.
struct SourceDir {
  std::string Host;
  std::string Dos;
  std::vector<std::string> Names;  // DOS names the search gave out
};

std::string MakeTempDir() {
  char pattern[] = "/tmp/traxo-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  return pattern;
}

std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveTempDirs() {
  for (const std::string& dir : TempDirs()) std::filesystem::remove_all(dir);
}

const SourceDir& Source(int files) {
  static std::map<int, SourceDir> dirs;
  auto found = dirs.find(files);
  if (found != dirs.end()) return found->second;
  SourceDir dir;
  dir.Host = MakeTempDir();
  TempDirs().push_back(dir.Host);
  for (int i = 0; i < files; ++i) {
    std::string name = dir.Host + "/Quarterly Report " + std::to_string(i) + ".docx";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
  dir.Dos = platform::ExpandPath(dir.Host);
  platform::SearchRec search;
  for (int r = platform::FindFirst(dir.Dos + "\\*.*", platform::kArchive, search); r == 0;
       r = platform::FindNext(search))
    dir.Names.push_back(dir.Dos + "\\" + search.Found.Name);
  if (static_cast<int>(dir.Names.size()) != files) std::abort();
  return dirs.emplace(files, std::move(dir)).first->second;
}

void BM_ResolveGivenName(benchmark::State& state) {
  const SourceDir& dir = Source(static_cast<int>(state.range(0)));
  std::string host;
  std::size_t next = 0;
  for (auto _ : state) {
    if (platform::ResolveHostPath(dir.Names[next], host) != 0) state.SkipWithError("not resolved");
    benchmark::DoNotOptimize(host);
    next = (next + 7919) % dir.Names.size();
  }
}
BENCHMARK(BM_ResolveGivenName)->Arg(100)->Arg(10000);

void BM_OpenGivenName(benchmark::State& state) {
  const SourceDir& dir = Source(static_cast<int>(state.range(0)));
  std::size_t next = 0;
  for (auto _ : state) {
    platform::FileHandle handle;
    if (platform::OpenExisting(dir.Names[next], platform::Access::kReadOnly, handle) != 0)
      state.SkipWithError("not opened");
    platform::CloseFile(handle);
    next = (next + 7919) % dir.Names.size();
  }
}
BENCHMARK(BM_OpenGivenName)->Arg(100)->Arg(10000);

// As the copy run does per file: probe the destination, create it under the
// remembered host name, close. The destination already holds as many files
// as the argument says, and was listed once; every iteration makes a new file.
void BM_CreateCopiesInOneDirectory(benchmark::State& state) {
  const SourceDir& source = Source(10000);
  std::string dest = MakeTempDir();
  TempDirs().push_back(dest);
  for (int i = 0; i < state.range(0); ++i) {
    int fd = open((dest + "/Earlier file " + std::to_string(i) + ".txt").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
  std::string destDos = platform::ExpandPath(dest) + "\\";
  platform::SearchRec search;
  platform::FindFirst(destDos + "*.*", platform::kArchive, search);
  std::vector<std::string> targets;
  for (const std::string& name : source.Names) targets.push_back(destDos + name.substr(name.rfind('\\') + 1));
  std::size_t next = 0;
  for (auto _ : state) {
    platform::FileHandle handle;
    platform::FileProbe probe;
    platform::ProbeFile(targets[next], probe);
    if (probe.Opens) state.SkipWithError("the copy is there already");
    if (platform::CreateFile(targets[next], handle) != 0) state.SkipWithError("not created");
    platform::CloseFile(handle);
    ++next;
  }
}
BENCHMARK(BM_CreateCopiesInOneDirectory)->Arg(100)->Arg(10000)->Iterations(5000);

// The file services' whole part of copying one file the search gave out,
// as the copy run calls them, without the reads and writes: probe the source
// (kept for the copy), name the destination by the source's host name, probe
// it, open the source, create the copy, close both. The source directory holds as many files as the argument
// says; each iteration makes a new copy, in a destination emptied every 100.
void BM_CopyStepFileServices(benchmark::State& state) {
  const SourceDir& source = Source(static_cast<int>(state.range(0)));
  std::string dest = MakeTempDir();
  TempDirs().push_back(dest);
  std::string destDos = platform::ExpandPath(dest) + "\\";
  std::vector<std::string> targets;
  for (const std::string& name : source.Names) targets.push_back(destDos + name.substr(name.rfind('\\') + 1));
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t i = (next * 7919) % source.Names.size();
    if (next++ % 100 == 0 && next > 1) {
      state.PauseTiming();
      std::filesystem::remove_all(dest);
      std::filesystem::create_directory(dest);
      state.ResumeTiming();
    }
    platform::FileProbe from, to;
    platform::FileHandle in, out;
    if (platform::ProbeFile(source.Names[i], from, true) != 0) state.SkipWithError("source not probed");
    platform::NameExactly(targets[i], from.HostName);
    platform::ProbeFile(targets[i], to);
    if (platform::SameFile(from, to) || to.Opens) state.SkipWithError("the copy is there already");
    if (platform::OpenExisting(source.Names[i], platform::Access::kReadOnly, in) != 0)
      state.SkipWithError("not opened");
    if (platform::CreateFile(targets[i], out) != 0) state.SkipWithError("not created");
    platform::CloseFile(in);
    platform::CloseFile(out);
  }
}
BENCHMARK(BM_CopyStepFileServices)->Arg(100)->Arg(10000);

// The host's own cost of looking at one file, for comparison.
void BM_HostLstat(benchmark::State& state) {
  const SourceDir& dir = Source(10000);
  std::string host = dir.Host + "/Quarterly Report 1.docx";
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(lstat(host.c_str(), &st));
}
BENCHMARK(BM_HostLstat);

// A whole directory search of 100,000 files, its listing read afresh each
// time (the file services forget it first), and every entry taken with
// FindNext as the catalogue scan does. Argument 0: valid 8.3 host names;
// 1: long names that all need aliases.
void BM_FindFirst100k(benchmark::State& state) {
  static std::map<int, std::string> dirs;
  const int kind = static_cast<int>(state.range(0));
  std::string& host = dirs[kind];
  if (host.empty()) {
    host = MakeTempDir();
    TempDirs().push_back(host);
    for (int i = 0; i < 100000; ++i) {
      std::string name = kind == 0 ? "F" + std::to_string(1000000 + i).substr(1) + ".TXT"
                                   : "Quarterly Report " + std::to_string(i) + ".docx";
      int fd = open((host + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) std::abort();
      close(fd);
    }
  }
  const std::string pattern = platform::ExpandPath(host) + "\\*.*";
  std::size_t found = 0;
  for (auto _ : state) {
    platform::ResetFileServices();
    platform::SearchRec search;
    found = 0;
    for (int r = platform::FindFirst(pattern, platform::kArchive, search); r == 0;
         r = platform::FindNext(search))
      ++found;
    benchmark::DoNotOptimize(found);
  }
  if (found != 100000) state.SkipWithError("the search found the wrong count");
}
BENCHMARK(BM_FindFirst100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Expanding paths afresh: more different paths in turn than the file
// services keep the last expansions of.
void BM_ExpandPath(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& path : {"notes" + n + ".txt", "..\\docs" + n + "\\*.TXT",
                                    "C:\\WORK\\PROJECTS\\TRAXO\\SRC\\MAIN" + n + ".CPP",
                                    "/home/user/My Documents/Quarterly Report 1" + n + ".docx"})
      paths.push_back(path);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::ExpandPath(paths[next]));
    next = (next + 1) % paths.size();
  }
}
BENCHMARK(BM_ExpandPath);

// As the copy run expands them: each file's source and destination several
// times in a row.
void BM_ExpandPathAgain(benchmark::State& state) {
  const std::string source = "C:\\WORK\\PROJECTS\\TRAXO\\SRC\\MAIN.CPP", dest = "backup\\MAIN.CPP";
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::ExpandPath(source));
    benchmark::DoNotOptimize(platform::ExpandPath(dest));
  }
}
BENCHMARK(BM_ExpandPathAgain);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveTempDirs();
  return 0;
}
