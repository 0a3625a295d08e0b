// Many small files into a directory: the next few are copied beside the one
// the run is at. What the user gets must be what a run that copies one file
// after another gives: every copy whole with its source's time, the files in
// the way (a copy there already, a larger file, one with holes, an empty
// one) dealt with as always, and after a stop (a full disk, Ctrl-C) no copy
// beyond the file the run had come to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_files.h"
#include "support/plain_run.h"
#include "support/scratch_tree.h"

namespace {

namespace fs = std::filesystem;
using harness::HashOf;
using harness::Noise;
using harness::PlainRun;
using harness::WriteAllTo;
using namespace std::chrono_literals;

std::string NameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d.DAT", i);
  return name;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The names the log says were copied or skipped, in its order.
std::vector<std::string> Logged(const std::string& log, const char* what) {
  std::vector<std::string> names;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.find(what, arrow) == std::string::npos) continue;
    const std::string source = line.substr(0, arrow);
    names.push_back(source.substr(source.rfind('\\') + 1));
  }
  return names;
}

::testing::AssertionResult SameFile(const fs::path& source, const fs::path& copy) {
  struct stat a {
  }, b{};
  if (stat(copy.c_str(), &b) != 0) return ::testing::AssertionFailure() << copy << " is not there";
  stat(source.c_str(), &a);
  if (a.st_size != b.st_size || HashOf(source) != HashOf(copy)) {
    return ::testing::AssertionFailure() << copy << " is not its source's bytes";
  }
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec) {
    return ::testing::AssertionFailure() << copy << " has not its source's time";
  }
  return ::testing::AssertionSuccess();
}

class CopyAhead : public harness::ScratchTree {
 protected:
  // `count` files of `size` bytes, F0000.DAT on.
  void SmallSources(int count, std::size_t size) {
    for (int i = 0; i < count; ++i)
      WriteAllTo(Src() / NameOf(i), Noise(size, static_cast<std::uint64_t>(i) + 1));
  }

  PlainRun Plain(const std::vector<std::string>& args) const { return PlainRun(root_, TRAXO_BINARY, args); }
};

// Files the helpers leave to the run, among small ones they copy: each is
// dealt with in its turn, and the small ones after it are copied too.
TEST_F(CopyAhead, FilesInTheWayAreTheRunsOwnAndEveryCopyIsWhole) {
  constexpr int kCount = 120;
  SmallSources(kCount, 3000);
  WriteAllTo(Src() / NameOf(10), "");                  // empty
  WriteAllTo(Src() / NameOf(20), Noise(32767, 99));    // the largest of one block
  WriteAllTo(Src() / NameOf(21), Noise(32768, 98));    // two blocks
  WriteAllTo(Src() / NameOf(40), Noise(200'000, 97));  // many blocks
  {
    // Holes: 20,000 bytes with data only at their end.
    WriteAllTo(Src() / NameOf(60), "");
    fs::resize_file(Src() / NameOf(60), 19'000);
    FILE* f = std::fopen((Src() / NameOf(60)).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 19'000, SEEK_SET);
    std::fwrite(Noise(1000, 96).data(), 1, 1000, f);
    std::fclose(f);
  }
  struct Case {
    const char* Switch;
    bool Overwrites;
  };
  for (const Case c : {Case{"-OW", true}, Case{"-ON", false}}) {
    SCOPED_TRACE(c.Switch);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    const std::string kept = "an older copy";
    for (int i : {30, 31, 90}) WriteAllTo(Dest() / NameOf(i), kept);

    PlainRun run = Plain({"SRC/*.DAT", "DEST", c.Switch});
    ASSERT_EQ(run.Wait(60s), 0) << run.Errors();
    std::vector<std::string> expected;
    std::vector<std::string> skipped;
    for (int i = 0; i < kCount; ++i) {
      const bool inTheWay = i == 30 || i == 31 || i == 90;
      (inTheWay && !c.Overwrites ? skipped : expected).push_back(NameOf(i));
      if (inTheWay && !c.Overwrites) {
        EXPECT_EQ(harness::ReadAllFrom(Dest() / NameOf(i)), kept) << NameOf(i) << " was written though -ON";
      } else {
        EXPECT_TRUE(SameFile(Src() / NameOf(i), Dest() / NameOf(i)));
      }
    }
    // The log names the files one after another, as the run took them.
    EXPECT_EQ(Logged(run.Output(), " copied"), expected);
    EXPECT_EQ(Logged(run.Output(), " skipped"), skipped);
    EXPECT_EQ(Names(Dest()).size(), static_cast<std::size_t>(kCount));
  }
}

// A destination that fills up: the run stops at the first file that does
// not fit, as it would copying one file after another, and no copy made
// beside it is left behind.
TEST_F(CopyAhead, AFullDestinationStopsAtTheFirstFileThatDoesNotFitAndLeavesNothingBeyond) {
  const std::string probe =
      "unshare --mount --propagation private /bin/sh -c 'mount -t tmpfs -o size=400k tmpfs \"" +
      Dest().string() + "\"' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs here (it needs root or CAP_SYS_ADMIN)";
  }
  constexpr int kCount = 300;
  SmallSources(kCount, 4096);
  // The copies are left where the test can look at them: the tmpfs is
  // copied out before its namespace ends.
  const std::string script =
      "mount -t tmpfs -o size=400k tmpfs DEST || exit 120; \"$@\"; code=$?; "
      "mkdir OUT && cp -a DEST/. OUT/ || exit 121; exit $code";
  PlainRun run(root_, "/usr/bin/unshare",
               {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", TRAXO_BINARY,
                "SRC/*.DAT", "DEST"});
  const int code = run.Wait(60s);
  ASSERT_NE(code, 120) << "the tmpfs was not mounted";
  ASSERT_NE(code, 121) << "the copies were not copied out";
  EXPECT_EQ(code, 101) << run.Errors();
  EXPECT_NE(run.Errors().find("Runtime error 101 at write"), std::string::npos) << run.Errors();
  const fs::path out = root_ / "OUT";
  const std::vector<std::string> copied = Logged(run.Output(), " copied");
  ASSERT_GT(copied.size(), 10u);
  ASSERT_LT(copied.size(), static_cast<std::size_t>(kCount));
  // The files logged are the first ones, whole; the next one is the one
  // that failed; none after it is there.
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i], NameOf(static_cast<int>(i)));
    EXPECT_TRUE(SameFile(Src() / copied[i], out / copied[i]));
  }
  const std::string failed = NameOf(static_cast<int>(copied.size()));
  EXPECT_NE(run.Errors().find(failed), std::string::npos) << run.Errors();
  std::set<std::string> expected(copied.begin(), copied.end());
  expected.insert(failed);
  std::set<std::string> there = Names(out);
  there.insert(failed);  // it may be there, short, or not
  EXPECT_EQ(there, expected);
}

// Ctrl-C in the middle: the copies there are the files the log names and at
// most the one the run was at.
TEST_F(CopyAhead, AnInterruptedRunLeavesNoCopyBeyondTheFileItWasAt) {
  constexpr int kCount = 4000;
  SmallSources(kCount, 2048);
  PlainRun run = Plain({"SRC/*.DAT", "DEST"});
  // Stopped once some hundreds are copied.
  for (int i = 0; i < 400 && Names(Dest()).size() < 500; ++i) usleep(2000);
  kill(run.Pid(), SIGINT);
  run.Wait(30s);
  const std::vector<std::string> copied = Logged(run.Output(), " copied");
  if (copied.size() == static_cast<std::size_t>(kCount)) GTEST_SKIP() << "the run ended before the break";
  std::set<std::string> allowed(copied.begin(), copied.end());
  allowed.insert(NameOf(static_cast<int>(copied.size())));
  for (const std::string& name : Names(Dest())) {
    EXPECT_TRUE(allowed.count(name)) << name << " was copied beyond the file the run was at ("
                                     << copied.size() << " logged)";
  }
  for (const std::string& name : copied) EXPECT_TRUE(SameFile(Src() / name, Dest() / name));
}

}  // namespace
