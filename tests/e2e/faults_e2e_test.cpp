// Faults that strike a real run of the program in a pseudo-terminal: a
// destination file it may not write, sources that vanish, shrink or grow
// while it works, a destination directory taken away, the terminal hung up
// and the process killed. Each run must end the way the user can read off
// the screen and the exit code, give the terminal back, and leave every
// source as it was.
#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_dir.h"
#include "support/scratch_tree.h"
#include "support/screen_checks.h"
#include "support/slow_device.h"
#include "support/stopped_process.h"
#include "support/terminal_checks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Digest;
using harness::ExitStatus;
using harness::FileDigest;
using harness::HashOf;
using harness::Noise;
using harness::PtyProcess;
using harness::RunOptions;
using harness::WriteAllTo;
using namespace std::chrono_literals;

constexpr int kNobody = 65534;
constexpr std::uint64_t kBigSize = 300'000'000;  // copied for a while, page-cached
constexpr std::uint64_t kMidSize = 100'000'000;  // for runs with the verify, which flushes
constexpr std::uint64_t kSmallSize = 20'000'000;

// A private copy of a suite file, for a test that changes its source.
bool CopyData(const fs::path& from, const fs::path& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  for (;;) {
    if (!ok) break;
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

// Whether `copy` holds exactly the first bytes of `source`, and fewer of
// them than the source has.
::testing::AssertionResult IsShortPrefixOf(const fs::path& copy, const fs::path& source) {
  std::error_code error;
  const std::uint64_t copied = fs::file_size(copy, error);
  if (error) return ::testing::AssertionFailure() << copy << " is not there";
  const std::uint64_t whole = fs::file_size(source);
  if (copied >= whole) return ::testing::AssertionFailure() << "the copy is whole: " << copied << " bytes";
  if (HashOf(copy) != HashOf(source, copied)) {
    return ::testing::AssertionFailure()
           << "the copy's " << copied << " bytes are not the source's first ones";
  }
  return ::testing::AssertionSuccess();
}

using harness::ExpectTerminalGivenBack;
using harness::FilesInUse;
using harness::FreshPtyModes;
using harness::HeldPtyMaster;
using harness::InspectStopped;
using harness::LastIs;
using harness::LastSgr;
using harness::PtyModes;
using harness::SameModes;
using harness::ShowsRuntimeError;

// --- A stopped program -------------------------------------------------------

// Stops the program now and then until it is caught copying `source` to
// `dest` with `from` to `to` bytes of the source read; true when it was (it
// is left stopped then, for the test to do its harm and send SIGCONT).
bool StopInCopy(PtyProcess& p, const fs::path& source, const fs::path& dest, long long from, long long to) {
  for (int attempt = 0; attempt < 2000 && p.Running(); ++attempt) {
    p.Signal(SIGSTOP);
    const FilesInUse use = InspectStopped(p.Pid(), source, dest);
    if (use.WritingDest && use.SourcePosition >= from && use.SourcePosition < to) return true;
    p.Signal(SIGCONT);
    p.Pump(2ms);
  }
  return false;
}

// --- The fixture -----------------------------------------------------------

class FaultsEndToEnd : public harness::ScratchTree {
 protected:
  // The large files are written once; a test links them into its source
  // directory, or copies one when it is going to change it.
  static void SetUpTestSuite() {
    data_ = harness::MakeScratchDir("tfdata");
    ASSERT_FALSE(data_.empty());
    ASSERT_TRUE(harness::WriteDataFile(BigData(), kBigSize, 11));
    ASSERT_TRUE(harness::WriteDataFile(MidData(), kMidSize, 12));
    ASSERT_TRUE(harness::WriteDataFile(SmallData(), kSmallSize, 13));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }
  static fs::path BigData() { return data_ / "BIG.DAT"; }
  static fs::path MidData() { return data_ / "MID.DAT"; }
  static fs::path SmallData() { return data_ / "SMALL.DAT"; }

  void SetUp() override {
    ASSERT_FALSE(data_.empty());
    ScratchTree::SetUp();
    fresh_ = FreshPtyModes();
  }

  static void LinkBig(const fs::path& to) { fs::create_hard_link(BigData(), to); }

  // Digests of every source, to compare after the run.
  std::map<std::string, FileDigest> SourceDigests() const {
    std::map<std::string, FileDigest> digests;
    for (const auto& entry : fs::directory_iterator(Src())) {
      digests[entry.path().filename().string()] = Digest(entry.path());
    }
    return digests;
  }

  void ExpectSourcesAsBefore(const std::map<std::string, FileDigest>& before) const {
    EXPECT_EQ(SourceDigests(), before) << "a source changed or went away";
  }

  static inline fs::path data_;
  termios fresh_{};
};

// The row of the File List (the window's left half) that names `file`.
std::string FileListRow(const PtyProcess& p, std::string_view file) {
  for (int row = 1; row <= p.Rows(); ++row) {
    const std::string text = p.RowText(row);
    if (text.find("Input File:") != std::string::npos || text.find("Output File:") != std::string::npos)
      continue;
    if (text.find(file) != std::string::npos) return text;
  }
  return {};
}

// --- A destination that may not be written ---------------------------------

TEST_F(FaultsEndToEnd, AReadOnlyDestinationFileIsARuntimeErrorAndStaysAsItWas) {
  struct Case {
    const char* What;
    const char* Target;  // the second parameter
    const char* Locked;  // the existing 0444 file it lands on, in DEST
    int Code;
    const char* Reported;  // the end of the name in the report
  };
  const Case cases[] = {
      {"met in the destination directory", "DEST", "DATA.BIN", 5, "\\DEST\\DATA.BIN"},
      // Only a file with the archive attribute alone counts as a destination
      // file; a read-only one is taken for a directory, so the create fails
      // on a name beneath it.
      {"named as the destination", "DEST/LOCKED.BIN", "LOCKED.BIN", 3, "\\DEST\\LOCKED.BIN\\DATA.BIN"},
  };
  WriteAllTo(Src() / "DATA.BIN", Noise(200'000, 1));
  fs::permissions(Src() / "DATA.BIN", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const auto sources = SourceDigests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path locked = Dest() / c.Locked;
    WriteAllTo(locked, Noise(1000, 2));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const FileDigest lockedBefore = Digest(locked);

    RunOptions options = Traxo({"SRC/DATA.BIN", c.Target});
    // Root passes every permission check: the program runs as nobody.
    if (geteuid() == 0) options.Uid = options.Gid = kNobody;
    PtyProcess p(options);
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, c.Code) << p.ScreenText();
    EXPECT_TRUE(ShowsRuntimeError(p, c.Code, "create", c.Reported));
    ExpectTerminalGivenBack(p, fresh_);
    EXPECT_EQ(Digest(locked), lockedBefore) << "the protected file was touched";
    EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::remove(locked);
  }
  ExpectSourcesAsBefore(sources);
}

// --- Sources that change under the copy ------------------------------------

TEST_F(FaultsEndToEnd, ASourceDeletedBeforeItsTurnIsRuntimeErrorTwoAndTheEarlierCopiesAreWhole) {
  LinkBig(Src() / "A1.BIN");
  WriteAllTo(Src() / "B2.BIN", Noise(150'000, 2));
  WriteAllTo(Src() / "C3.BIN", Noise(150'000, 3));
  WriteAllTo(Src() / "D4.BIN", Noise(150'000, 4));
  auto sources = SourceDigests();

  PtyProcess p(Traxo({"SRC/*.BIN", "DEST"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(StopInCopy(p, Src() / "A1.BIN", Dest() / "A1.BIN", 1, kBigSize / 2))
      << "the first file's copy was never caught\n"
      << p.ScreenText();
  // The catalogue was read before the first copy began; C3 goes now.
  fs::remove(Src() / "C3.BIN");
  sources.erase("C3.BIN");
  p.Signal(SIGCONT);

  const ExitStatus status = p.WaitExit(60s);
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 2) << p.ScreenText();
  EXPECT_TRUE(ShowsRuntimeError(p, 2, "open", "\\SRC\\C3.BIN"));
  ExpectTerminalGivenBack(p, fresh_);
  for (const char* name : {"A1.BIN", "B2.BIN"}) {
    EXPECT_EQ(Digest(Dest() / name).Hash, Digest(Src() / name).Hash) << name << " is not copied whole";
  }
  EXPECT_FALSE(fs::exists(Dest() / "C3.BIN"));
  EXPECT_FALSE(fs::exists(Dest() / "D4.BIN")) << "the run went on after the error";
  ExpectSourcesAsBefore(sources);
}

// A source changed while it is copied, with the verify on: A1.BIN is
// caught mid-copy and `change` is done to it; B2.BIN follows, so the run
// goes on after it and A1's row is not the newest when the run ends.
struct ChangedRun {
  ExitStatus Status;
  std::string Row;  // A1's File List row once its verify is done
  std::map<std::string, FileDigest> SourcesAfterChange;
};

constexpr long long kCaughtFrom = 16'000'000, kCaughtTo = 60'000'000;

class ChangingSources : public FaultsEndToEnd {
 protected:
  ChangedRun Run(const std::function<void(const fs::path&)>& change) {
    ChangedRun run;
    const fs::path source = Src() / "A1.BIN";
    EXPECT_TRUE(CopyData(MidData(), source));
    EXPECT_TRUE(CopyData(SmallData(), Src() / "B2.BIN"));
    // B2's first open waits, so the screen holds A1's verdict long enough to
    // be read however fast the rest of the run goes.
    RunOptions options = Traxo({"SRC/*.BIN", "DEST", "-V"});
    harness::UseSlowDevice(options, {Src() / "B2.BIN", "open", 1500}, root_ / "slow.log");
    PtyProcess p(options);
    EXPECT_TRUE(p.Started()) << p.StartError();
    if (!StopInCopy(p, source, Dest() / "A1.BIN", kCaughtFrom, kCaughtTo)) {
      ADD_FAILURE() << "the copy was never caught\n" << p.ScreenText();
      return run;
    }
    change(source);
    run.SourcesAfterChange = SourceDigests();
    p.Signal(SIGCONT);
    // The final screen is blank: the File List is read while the run goes on.
    const auto readRow = [&] {
      const std::string row = FileListRow(p, "A1.BIN");
      if (!row.empty()) run.Row = row;
      return run.Row.find("[ERROR]") != std::string::npos;
    };
    EXPECT_TRUE(p.WaitFor([&] { return readRow() || p.RowText(4).find("B2.BIN") != std::string::npos; }, 30s))
        << p.ScreenText();
    // A1's verify is over once B2 is on the screen; its mark may come in
    // the next frame.
    p.WaitFor(readRow, 200ms);
    EXPECT_NE(run.Row.find("A1.BIN"), std::string::npos) << "A1 never showed in the File List";
    run.Status = p.WaitExit(60s);
    EXPECT_TRUE(run.Status.Exited) << run.Status << "\n" << p.ScreenText();
    EXPECT_EQ(p.RowText(24), "TRAXO Finished");
    ExpectTerminalGivenBack(p, fresh_);
    EXPECT_EQ(SourceDigests(), run.SourcesAfterChange) << "the program changed a source";
    EXPECT_EQ(HashOf(Dest() / "B2.BIN"), HashOf(SmallData())) << "the run did not go on whole";
    return run;
  }
};

// The copy takes what the source still gives; the verify, which expects the
// size the file had when its turn came, finds it short and marks the row,
// also when the copy is all that is left of the source.
TEST_F(ChangingSources, ASourceThatShrinksDuringItsCopyIsMarkedErrorByTheVerify) {
  struct Case {
    const char* What;
    std::uint64_t NewSize;
    bool CutBeyondTheCopy;  // the copy then ends where the source now ends
  };
  const Case cases[] = {
      {"cut beyond the copy's position", 80'000'000, true},
      {"cut behind the copy's position", 8'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path source = Src() / "A1.BIN", copy = Dest() / "A1.BIN";
    const ChangedRun run = Run(
        [&](const fs::path& path) { ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.NewSize)), 0); });
    EXPECT_NE(run.Row.find("[ERROR]"), std::string::npos) << "row: " << run.Row;
    EXPECT_EQ(run.Status.Code, 74);
    const std::uint64_t copied = fs::file_size(copy);
    EXPECT_EQ(HashOf(copy, c.NewSize), HashOf(source)) << "the copy does not begin with the shrunk source";
    if (c.CutBeyondTheCopy) {
      EXPECT_EQ(copied, c.NewSize);
    } else {
      // What was read before the cut, and nothing the source never held.
      EXPECT_GT(copied, c.NewSize);
      EXPECT_LE(copied, static_cast<std::uint64_t>(kCaughtTo) + 64'000);
      EXPECT_EQ(HashOf(copy), HashOf(MidData(), copied)) << "the copy is not the old source's first bytes";
    }
    fs::remove_all(Src());
    fs::remove_all(Dest());
    fs::create_directories(Src());
    fs::create_directories(Dest());
  }
}

void AppendNoise(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string more = Noise(5'000'000, 77);
  out.write(more.data(), static_cast<std::streamsize>(more.size()));
  ASSERT_TRUE(out.good());
}

// The copy holds the bytes the file had when its turn came, whole and
// untorn, and the run goes on.
TEST_F(ChangingSources, ASourceThatGrowsDuringItsCopyIsCopiedAsItWasSized) {
  const ChangedRun run = Run(AppendNoise);
  EXPECT_EQ(fs::file_size(Dest() / "A1.BIN"), kMidSize);
  EXPECT_EQ(HashOf(Dest() / "A1.BIN"), HashOf(MidData())) << "the copy is not the source as it was sized";
}

// The bytes appended during the copy are not in the copy, so the verify must
// not call the pair good.
TEST_F(ChangingSources, ASourceThatGrowsDuringItsCopyIsMarkedErrorByTheVerify) {
  const ChangedRun run = Run(AppendNoise);
  EXPECT_NE(run.Row.find("[ERROR]"), std::string::npos) << "row: " << run.Row;
  EXPECT_EQ(run.Status.Code, 74);
}

// --- The destination taken away ---------------------------------------------

TEST_F(FaultsEndToEnd, ADestinationDirectoryRemovedDuringTheRunIsARuntimeError) {
  struct Case {
    const char* What;
    bool Verify;
    const char* Operation;  // what fails, and on which file
    const char* File;
  };
  // The first file's copy goes on into its open (now nameless) file; what
  // next needs the directory fails.
  const Case cases[] = {
      {"the next file's create", false, "create", "\\DEST\\B2.BIN"},
      {"the verify's open of the copy", true, "open", "\\DEST\\A1.BIN"},
  };
  LinkBig(Src() / "A1.BIN");
  WriteAllTo(Src() / "B2.BIN", Noise(150'000, 2));
  const auto sources = SourceDigests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> args{"SRC/*.BIN", "DEST"};
    if (c.Verify) args.push_back("-V");
    PtyProcess p(Traxo(args));
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(StopInCopy(p, Src() / "A1.BIN", Dest() / "A1.BIN", 1, kBigSize / 2)) << "never caught\n"
                                                                                     << p.ScreenText();
    fs::remove_all(Dest());
    p.Signal(SIGCONT);

    const ExitStatus status = p.WaitExit(60s);
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, 3) << p.ScreenText();
    EXPECT_TRUE(ShowsRuntimeError(p, 3, c.Operation, c.File));
    ExpectTerminalGivenBack(p, fresh_);
    EXPECT_FALSE(fs::exists(Dest())) << "the program made the directory again";
    ExpectSourcesAsBefore(sources);
    fs::create_directories(Dest());
  }
}

// --- The process ended from outside -------------------------------------------

TEST_F(FaultsEndToEnd, AHangUpDuringABlockEndsTheProgramAndLeavesTheSourceAlone) {
  struct Case {
    const char* What;
    bool CloseTerminal;  // else SIGHUP sent to the program
  };
  LinkBig(Src() / "A1.BIN");
  const auto sources = SourceDigests();
  for (const Case c : {Case{"SIGHUP sent", false}, Case{"the terminal closed", true}}) {
    SCOPED_TRACE(c.What);
    PtyProcess p(Traxo({"SRC/A1.BIN", "DEST"}));
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(StopInCopy(p, Src() / "A1.BIN", Dest() / "A1.BIN", 1, kBigSize / 2)) << "never caught\n"
                                                                                     << p.ScreenText();
    if (c.CloseTerminal) {
      // The harness's master is the pty's only one: putting /dev/null in its
      // place hangs the line up, and the harness then reads an end of file.
      const std::optional<int> master = HeldPtyMaster();
      ASSERT_TRUE(master.has_value());
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      ASSERT_GE(null, 0);
      ASSERT_EQ(dup2(null, *master), *master);
      close(null);
    } else {
      p.Signal(SIGHUP);
    }
    p.Signal(SIGCONT);
    const ExitStatus status = p.WaitExit(30s);
    EXPECT_TRUE(status.Signalled && status.Signal == SIGHUP) << status;
    if (!c.CloseTerminal) ExpectTerminalGivenBack(p, fresh_);
    EXPECT_TRUE(IsShortPrefixOf(Dest() / "A1.BIN", Src() / "A1.BIN"));
    fs::remove(Dest() / "A1.BIN");
  }
  ExpectSourcesAsBefore(sources);
}

TEST_F(FaultsEndToEnd, SigkillDuringABlockLeavesOnlyAPartialCopyAtTheDestination) {
  LinkBig(Src() / "A1.BIN");
  WriteAllTo(Src() / "B2.BIN", Noise(150'000, 2));
  const auto sources = SourceDigests();
  PtyProcess p(Traxo({"SRC/*.BIN", "DEST"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(StopInCopy(p, Src() / "A1.BIN", Dest() / "A1.BIN", 1, kBigSize / 2)) << "never caught\n"
                                                                                   << p.ScreenText();
  p.Signal(SIGKILL);
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Signalled && status.Signal == SIGKILL) << status;
  ExpectSourcesAsBefore(sources);
  EXPECT_TRUE(IsShortPrefixOf(Dest() / "A1.BIN", Src() / "A1.BIN"));
  EXPECT_FALSE(fs::exists(Dest() / "B2.BIN"));
  // Nothing else was left behind: no temporary or other file.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Dest())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"A1.BIN"});
  std::vector<std::string> inSource;
  for (const auto& entry : fs::directory_iterator(Src()))
    inSource.push_back(entry.path().filename().string());
  std::sort(inSource.begin(), inSource.end());
  EXPECT_EQ(inSource, (std::vector<std::string>{"A1.BIN", "B2.BIN"}));
}

}  // namespace
