// The file selector with 100,000 entries: reading a description list of
// 100,000 lines into the catalogue, the redraw and recount that follow every
// key, and the whole build from a directory of 100,000 files beside what
// find does to list their sizes and times (the directory read and each entry
// looked at in turn).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/file_selector.h"
#include "platform/dos/files.h"
#include "platform/system/disk_space.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "records/keys.h"
#include "records/settings.h"
#include "support/program_state.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEntries = 100'000;
constexpr std::uint8_t kPageRows = 39;

std::string Name(std::uint32_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%06u.TXT", i);
  return name;
}

// A directory holding only the description list; the catalogue is made in
// memory, entry i named after i.
struct DescriptionFixture {
  std::string Dir;
  DescriptionFixture() {
    Dir = harness::MakeScratchDir("sb").string();
    std::ofstream list(Dir + "/FILES.BBS", std::ios::binary);
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      list << Name(i) << "  Description of file number " << i << "\r\n";
    }
  }
  ~DescriptionFixture() { fs::remove_all(Dir); }

  void MakeCatalogue() const {
    ResetProgramState();
    Settings.DescriptionFile = "FILES.BBS";
    SourcePath = Dir + "/*.TXT";
    EnsureCatalogueRoom(kEntries + kPageRows);
    platform::FoundEntry found;
    found.Time = ((15u << 9) | (6u << 5) | 15u) << 16;
    for (std::uint32_t i = 1; i <= kEntries; ++i) {
      found.Name = Name(i - 1);
      found.Size = i * 1000;
      Catalogue.Entries[i] = MakeCatalogueEntry("---", found);
      Catalogue.EntrySizes[i] = found.Size;
    }
    for (std::uint32_t i = kEntries + 1; i <= kEntries + kPageRows; ++i) {
      Catalogue.Entries[i] = std::string(75, ' ');
    }
    Catalogue.EntryCount = kEntries;
  }
};

void BM_ReadDescriptions100k(benchmark::State& state) {
  const DescriptionFixture fixture;
  fixture.MakeCatalogue();
  for (auto _ : state) {
    ReadDescriptions();
    benchmark::ClobberMemory();
  }
  if (Catalogue.Entries[kEntries].Copy(38, 26) != "Description of file number") {
    state.SkipWithError("descriptions were not read");
  }
}
BENCHMARK(BM_ReadDescriptions100k)->Unit(benchmark::kMillisecond);

void BM_SelectorPageAfterKey100k(benchmark::State& state) {
  const DescriptionFixture fixture;
  fixture.MakeCatalogue();
  platform::ConsoleInit(50);
  platform::SetScreenMode(platform::kMode50Lines);
  platform::SetFakeDiskSpace(1'000'000'000'000, 500'000'000'000);
  Startup.DestDriveLetter = "C";
  // Every other entry tagged, so the recount adds half of them.
  for (std::uint32_t i = 1; i <= kEntries; i += 2) Catalogue.Entries[i].Set(2, '*');
  std::uint32_t top = 1;
  for (auto _ : state) {
    DrawSelectorPage(kPageRows, 1, 3, top, 5);
    top = top % (kEntries - kPageRows) + 1;
  }
  if (Catalogue.TaggedCount != static_cast<std::int32_t>(kEntries / 2)) {
    state.SkipWithError("recount is wrong");
  }
  platform::UseRealDiskSpace();
}
BENCHMARK(BM_SelectorPageAfterKey100k)->Unit(benchmark::kMillisecond);

// The description list and 100,000 empty files beside it, made once for
// the benchmarks that read the directory and removed at the end; null when
// the files cannot be made.
const DescriptionFixture* FilesFixture() {
  struct Files {
    DescriptionFixture Fixture;
    bool Made = true;
    Files() {
      for (std::uint32_t i = 0; i < kEntries && Made; ++i) {
        const int fd = ::open((Fixture.Dir + "/" + Name(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        Made = fd >= 0;
        if (Made) ::close(fd);
      }
    }
  };
  static const Files files;
  return files.Made ? &files.Fixture : nullptr;
}

// The whole selection up to its first page: the window, the scan of a
// directory of 100,000 files, the descriptions and the first redraw; the
// file services forget their listing before every run.
void BM_RunSelectorBuild100k(benchmark::State& state) {
  const DescriptionFixture* files = FilesFixture();
  if (!files) {
    state.SkipWithError("cannot create the files");
    return;
  }
  const DescriptionFixture& fixture = *files;
  platform::ConsoleInit(50);
  for (auto _ : state) {
    ResetProgramState();
    platform::SetScreenMode(platform::kMode50Lines);
    platform::SetFakeDiskSpace(1'000'000'000'000, 500'000'000'000);
    Settings.FileSelector = 1;
    Settings.DescriptionFile = "FILES.BBS";
    Startup.DestDriveLetter = "C";
    SourcePath = fixture.Dir + "/*.TXT";
    platform::ScriptKeys("\x1b");
    RunSelector(SourcePath.View(), 1, 8, 3);
  }
  if (Catalogue.EntryCount != kEntries) state.SkipWithError("scan found the wrong count");
  platform::UseRealDiskSpace();
}
BENCHMARK(BM_RunSelectorBuild100k)->Unit(benchmark::kMillisecond);

// The peer: the same directory read and every entry looked at one after
// another, as find does to print each size and time.
void BM_ReadAndStatEachEntry100k(benchmark::State& state) {
  const DescriptionFixture* files = FilesFixture();
  if (!files) {
    state.SkipWithError("cannot create the files");
    return;
  }
  std::size_t seen = 0;
  for (auto _ : state) {
    DIR* dir = ::opendir(files->Dir.c_str());
    if (!dir) {
      state.SkipWithError("cannot read the directory");
      return;
    }
    seen = 0;
    std::int64_t bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        bytes += st.st_size + st.st_mtim.tv_sec;
        ++seen;
      }
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(bytes);
  }
  if (seen != kEntries + 3) state.SkipWithError("the directory holds other entries");
}
BENCHMARK(BM_ReadAndStatEachEntry100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
