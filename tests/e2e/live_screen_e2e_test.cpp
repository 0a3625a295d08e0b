// The screen of a run on a slow device, read in the middle of the slow call:
// the program runs with the slow-device double preloaded (one file's reads,
// writes, opens or closes take seconds) and the test looks at the terminal
// while the call still sleeps, without stopping the program. Keys and
// signals during such a call, and the ways out that give the terminal back.
#include "support/data_files.h"
#include "support/plain_run.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/screen_checks.h"
#include "support/slow_device.h"
#include "support/terminal_checks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtyProcess;
using harness::RunOptions;
using harness::VgaColour;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4;
constexpr std::uint64_t kThreeBlocks = 200000;  // 64000, 64000, 32768 and a rest

// The text of `length` cells from (column, row), as UTF-8.
std::string TextAt(const PtyProcess& p, int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= p.Columns(); ++c)
    text += harness::ToUtf8(p.Cell(c, row).Char);
  return text;
}

// Where the windows stand on the 50-line and the 25-line screen.
struct Layout {
  int InputRow;        // "│  Input File: ..."
  int StatusLabelRow;  // " READING   WRITING   VERIFYING   DONE "
  int StatusGlyphRow;  // the first row of the block letters, 0: none
  int PercentFileRow;  // "│ File:▓▓▓...100%│"
  int FilesCopiedRow;  // "│     Files Copied: ..."
};
constexpr Layout kFifty{4, 16, 10, 47, 22};
constexpr Layout kTwentyFive{4, 9, 0, 22, 20};

// A phase as the Disk Status window shows it: its label highlighted in its
// colours and, on 50 lines, the first row of its block letters.
struct Phase {
  const char* Name;
  int LabelOffset;  // the label's first letter, from the window's origin
  int Bg;
  const char* Letters;
};
constexpr Phase kPhases[] = {
    {"READING", 2, kGreen, "  ████ ████ ████ ███▌ ███ █▌  █ ████  "},
    {"WRITING", 12, kRed, " █   █ ████ ███ █████ ███ █▌  █ ████  "},
    {"VERIFYING", 22, kCyan, " █ █ ███ ████ █ ███ █ █ █ █▌  █ ████  "},
    {"DONE", 34, kCyan, "         ███▌ ████ █▌  █ ████         "},
};
constexpr int kStatusColumn = 39;

// The phase the terminal shows, "" for none; a label without its letters is
// named as such.
std::string ShownPhase(const PtyProcess& p, const Layout& at) {
  std::string shown;
  for (const Phase& phase : kPhases) {
    if (p.Cell(kStatusColumn + phase.LabelOffset, at.StatusLabelRow).Bg != VgaColour(phase.Bg)) continue;
    if (!shown.empty()) return "several labels";
    shown = phase.Name;
    if (at.StatusGlyphRow != 0 && TextAt(p, kStatusColumn + 1, at.StatusGlyphRow, 38) != phase.Letters) {
      shown += " without its letters";
    }
  }
  return shown;
}

bool InputNames(const PtyProcess& p, const Layout& at, std::string_view name) {
  const std::string row = p.RowText(at.InputRow);
  return row.find("Input File: C:") != std::string::npos &&
         row.find("\\" + std::string(name) + " ") != std::string::npos;
}

using harness::SlowDevice;

class LiveScreen : public harness::ScratchTree {
 protected:
  void SetUp() override {
    ScratchTree::SetUp();
    fresh_ = harness::FreshPtyModes();
    log_ = root_ / "slow.log";
  }

  RunOptions SlowRun(std::vector<std::string> args, const SlowDevice& slow, int rows = 50) const {
    RunOptions options = Traxo(std::move(args), rows);
    harness::UseSlowDevice(options, slow, log_);
    return options;
  }

  bool Logged(const std::string& line) const {
    std::ifstream in(log_);
    std::string got;
    while (std::getline(in, got)) {
      if (got == line) return true;
    }
    return false;
  }

  bool WaitBegun(PtyProcess& p, const std::string& call) const {
    return p.WaitFor([&] { return Logged("begin " + call); }, 30s);
  }

  // Waits for the slow call to begin, then for the terminal to show what
  // `shows` asks: a success only when it did before the call was over.
  ::testing::AssertionResult ShowsDuring(PtyProcess& p, const std::string& call, std::string_view what,
                                         const std::function<bool()>& shows) const {
    if (!WaitBegun(p, call)) return ::testing::AssertionFailure() << "the slow " << call << " never began";
    for (;;) {
      p.Pump(5ms);
      // The double notes the end before the call returns, so output read
      // before the note was written during the call.
      if (shows()) {
        if (!Logged("end " + call)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << " showed only once the slow " << call << " was over";
      }
      if (Logged("end " + call) || !p.Running()) {
        p.Pump(50ms);
        return ::testing::AssertionFailure()
               << "while the " << call << " was slow the terminal never showed " << what << "; it showed:\n"
               << p.ScreenText();
      }
    }
  }

  // Ctrl-C pressed while the slow call sleeps: the run ends with "^C" and
  // 255 without waiting for the call, the terminal given back.
  void ExpectCtrlCEndsTheRunDuring(PtyProcess& p, const std::string& call) {
    const auto pressed = Clock::now();
    p.SendKeys("\x03");
    const ExitStatus status = p.WaitExit(30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    RecordProperty("ctrl_c_to_exit_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(status.Exited && status.Code == 255) << status;
    EXPECT_FALSE(Logged("end " + call));
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(harness::AnyRowContains(p, "^C")) << p.ScreenText();
    harness::ExpectTerminalGivenBack(p, fresh_);
  }

  fs::path Source(const std::string& name, std::uint64_t size, std::uint64_t seed) const {
    const fs::path path = Src() / name;
    EXPECT_TRUE(harness::WriteDataFile(path, size, seed));
    return path;
  }

  // Data in its first and last blocks of 64000 bytes, a hole between.
  fs::path SourceWithHoles(const std::string& name) const {
    constexpr off_t kSize = 1'000'000, kBlock = 64000;
    const fs::path path = Src() / name;
    const std::string data = harness::Noise(kBlock, 5);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(pwrite(fd, data.data(), data.size(), 0), kBlock);
    EXPECT_EQ(pwrite(fd, data.data(), data.size(), kSize - kBlock), kBlock);
    close(fd);
    return path;
  }

  static bool HasHoles(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && info.st_blocks * 512 < info.st_size;
  }

  void ExpectCopied(const fs::path& source, const fs::path& copy) const {
    EXPECT_EQ(harness::HashOf(copy), harness::HashOf(source)) << copy;
    std::error_code error;
    EXPECT_EQ(fs::file_size(copy, error), fs::file_size(source)) << copy;
  }

  termios fresh_{};
  fs::path log_;
};

// --- What the screen says while a call is slow ---------------------------

struct PhaseCase {
  const char* Name;
  const char* Call;
  bool OnCopy;  // the call is on the copy (else on the source)
  bool Verify;
  bool Fifty;
  const char* Phase;
  bool Holes = false;  // the source has holes, so it is read by offset
};

class PhaseDuringASlowCall : public LiveScreen, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseDuringASlowCall, TheInputRowNamesTheFileAndDiskStatusShowsThePhase) {
  const PhaseCase& c = GetParam();
  const fs::path source = c.Holes ? SourceWithHoles("A.DAT") : Source("A.DAT", kThreeBlocks, 1);
  if (c.Holes && !HasHoles(source)) GTEST_SKIP() << "the scratch file system keeps no holes";
  const fs::path copy = Dest() / "A.DAT";
  std::vector<std::string> args{"SRC/A.DAT", "DEST"};
  if (c.Verify) args.push_back("-V");
  if (!c.Fifty) args.push_back("-25");
  PtyProcess p(SlowRun(args, {c.OnCopy ? copy : source, c.Call}, c.Fifty ? 50 : 25));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const Layout& at = c.Fifty ? kFifty : kTwentyFive;
  EXPECT_TRUE(ShowsDuring(p, c.Call, std::string("A.DAT and ") + c.Phase,
                          [&] { return InputNames(p, at, "A.DAT") && ShownPhase(p, at) == c.Phase; }));
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  ExpectCopied(source, copy);
  // The holes were kept: the copy went by offset, so the slow read was one.
  if (c.Holes) {
    EXPECT_TRUE(HasHoles(copy));
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, PhaseDuringASlowCall,
                         ::testing::Values(PhaseCase{"SourceRead50", "read", false, false, true, "READING"},
                                           PhaseCase{"SourceRead25", "read", false, false, false, "READING"},
                                           PhaseCase{"Write50", "write", true, false, true, "WRITING"},
                                           PhaseCase{"Write25", "write", true, false, false, "WRITING"},
                                           PhaseCase{"VerifyRead50", "read", true, true, true, "VERIFYING"},
                                           PhaseCase{"VerifyRead25", "read", true, true, false, "VERIFYING"},
                                           PhaseCase{"Holes50", "read", false, false, true, "READING", true}),
                         [](const ::testing::TestParamInfo<PhaseCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST_F(LiveScreen, AFileWhoseNextOpenIsSlowShowsItsHundredPercentAndDone) {
  const fs::path first = Source("A.DAT", kThreeBlocks, 1);
  const fs::path second = Source("B.DAT", kThreeBlocks, 2);
  PtyProcess p(SlowRun({"SRC/*.DAT", "DEST"}, {second, "open"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  EXPECT_TRUE(ShowsDuring(p, "open", "A.DAT at 100 % and DONE", [&] {
    return InputNames(p, kFifty, "A.DAT") &&
           p.RowText(kFifty.PercentFileRow).find("100%") != std::string::npos &&
           ShownPhase(p, kFifty) == "DONE";
  }));
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  ExpectCopied(first, Dest() / "A.DAT");
  ExpectCopied(second, Dest() / "B.DAT");
}

TEST_F(LiveScreen, DuringTheSecondFilesSlowReadTheScreenAndTheTitleAreThatFiles) {
  Source("A.DAT", kThreeBlocks, 1);
  const fs::path second = Source("B.DAT", kThreeBlocks, 2);
  SlowDevice slow{second, "read"};
  // Its first block has gone through: the windows show the second file's
  // figures from then on.
  slow.Skip = 1;
  PtyProcess p(SlowRun({"SRC/*.DAT", "DEST"}, slow));
  ASSERT_TRUE(p.Started()) << p.StartError();
  EXPECT_TRUE(ShowsDuring(p, "read", "B.DAT with 2 files copied", [&] {
    return InputNames(p, kFifty, "B.DAT") &&
           p.RowText(kFifty.FilesCopiedRow).find("Files Copied:           2 ") != std::string::npos;
  }));
  // The title goes out in the same frame as the rows, after them: read on
  // until it has come, which must still be during the slow read.
  const auto titleNamesB = [&] {
    return !p.Titles().empty() && p.Titles().back().find("\\B.DAT") != std::string::npos;
  };
  EXPECT_TRUE(p.WaitFor(titleNamesB, 1s)) << (p.Titles().empty() ? "no title" : p.Titles().back());
  EXPECT_FALSE(Logged("end read"));
  EXPECT_TRUE(p.WaitExit(30s).Exited);
}

TEST_F(LiveScreen, OneSmallFileOntoASlowDestinationShowsItsFrames) {
  const fs::path source = Source("A.DAT", 4096, 1);
  const fs::path copy = Dest() / "A.DAT";
  PtyProcess p(SlowRun({"SRC/A.DAT", "DEST"}, {copy, "write,close"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  EXPECT_TRUE(ShowsDuring(p, "write", "A.DAT and WRITING", [&] {
    return InputNames(p, kFifty, "A.DAT") && ShownPhase(p, kFifty) == "WRITING";
  }));
  EXPECT_TRUE(ShowsDuring(p, "close", "100 % and DONE", [&] {
    return p.RowText(kFifty.PercentFileRow).find("100%") != std::string::npos &&
           ShownPhase(p, kFifty) == "DONE";
  }));
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  ExpectCopied(source, copy);
}

// --- Keys and signals during a slow call ---------------------------------

TEST_F(LiveScreen, EscDuringASlowWriteFinishesThatFileAndStopsWhileTheProgramSleeps) {
  const fs::path first = Source("A.DAT", kThreeBlocks, 1);
  Source("B.DAT", kThreeBlocks, 2);
  PtyProcess p(SlowRun({"SRC/*.DAT", "DEST"}, {Dest() / "A.DAT", "write", 3000}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(WaitBegun(p, "write"));
  // Waiting for the device costs the program no processor time.
  const double before = p.CpuSeconds();
  p.Pump(1000ms);
  EXPECT_LT(p.CpuSeconds() - before, 0.2);
  ASSERT_FALSE(Logged("end write"));
  p.SendKeys("\x1b");
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  ExpectCopied(first, Dest() / "A.DAT");
  EXPECT_FALSE(fs::exists(Dest() / "B.DAT"));
}

TEST_F(LiveScreen, CtrlCDuringASlowWriteEndsTheRunAtOnceWritingNothingMore) {
  Source("A.DAT", kThreeBlocks, 1);
  const fs::path copy = Dest() / "A.DAT";
  PtyProcess p(SlowRun({"SRC/A.DAT", "DEST"}, {copy, "write", 3000}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(WaitBegun(p, "write"));
  const std::uint64_t written = fs::file_size(copy);
  ExpectCtrlCEndsTheRunDuring(p, "write");
  EXPECT_EQ(fs::file_size(copy), written);
}

// The question of the destination's free space waits on a mount that hangs:
// the screen stays live and Ctrl-C ends the run.
TEST_F(LiveScreen, ASlowQuestionOfTheDestinationsSpaceLeavesTheScreenToTheTerminalAndCtrlC) {
  Source("A.DAT", kThreeBlocks, 1);
  PtyProcess p(SlowRun({"SRC/A.DAT", "DEST"}, {Dest(), "statvfs", 3000}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  // Asked when the first block has been read: the windows drawn before the
  // question are on the terminal.
  EXPECT_TRUE(ShowsDuring(p, "statvfs", "A.DAT and WRITING", [&] {
    return InputNames(p, kFifty, "A.DAT") && ShownPhase(p, kFifty) == "WRITING";
  }));
  ASSERT_FALSE(Logged("end statvfs"));
  ExpectCtrlCEndsTheRunDuring(p, "statvfs");
}

// The selector asks the destination's space for its status row; a slow
// answer is waited for before the window is written, so at no moment does
// the terminal show the selector's title without its status row.
TEST_F(LiveScreen, ASlowQuestionOfTheDestinationsSpaceNeverShowsHalfTheSelector) {
  for (const char* name : {"A.TXT", "B.TXT"}) Source(name, 100, 1);
  PtyProcess p(SlowRun({(Src() / "*.TXT").string(), Dest().string(), "-FFILES.BBS"},
                       {Dest(), "statvfs", 700, /*Times=*/4}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const auto shows = [&](std::string_view text) { return harness::AnyRowContains(p, text); };
  const auto count = [&](const std::string& line) {
    std::ifstream in(log_);
    int n = 0;
    for (std::string got; std::getline(in, got);) n += got == line;
    return n;
  };
  bool sawSelector = false;
  const auto deadline = Clock::now() + 30s;
  // Watched until the slow questions are over and the selector stands whole.
  while (Clock::now() < deadline) {
    p.Pump(5ms);
    if (!shows("File Selector")) continue;
    sawSelector = true;
    // A frame read part way shows its upper rows first; its rest follows at
    // once, where a page waiting on the question stays half for the delay.
    if (!shows("Free on dest.")) p.Pump(100ms);
    ASSERT_TRUE(shows("Free on dest.")) << "the selector showed without its status row:\n" << p.ScreenText();
    const int ended = count("end statvfs");
    if (ended > 0 && ended == count("begin statvfs")) break;
  }
  EXPECT_TRUE(sawSelector) << p.ScreenText();
  p.SendKeys("\x1b");
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited) << status;
}

// Whether the terminal of `pid` has stopped taking output (its reader
// stalled: a slow link, a frozen emulator): opened anew, it has no room.
bool TerminalFull(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/1";
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  pollfd room{fd, POLLOUT, 0};
  const bool full = poll(&room, 1, 0) == 0;
  close(fd);
  return full;
}

// Whether `signal` has been sent to `pid` and not yet taken by it.
bool SignalWaits(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// Whether `pid` has ended (a zombie, or gone), without reading its output.
bool EndsUnread(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    if (Clock::now() >= deadline) return false;
    usleep(5000);
  }
}

// A, B and C, with B's first read slow: the run is in that read, its
// output no longer read, and a whole frame is due that cannot go out.
class TerminalTakesNoOutput : public LiveScreen {
 protected:
  void Start(PtyProcess& p) {
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(WaitBegun(p, "read"));
    // Each resize asks for a whole frame until the terminal's buffer is full.
    const auto deadline = Clock::now() + 10s;
    int rows = 49;
    for (; !TerminalFull(p.Pid()) && Clock::now() < deadline; rows = rows == 49 ? 50 : 49) {
      p.Resize(80, rows);
      usleep(20000);
    }
    ASSERT_TRUE(TerminalFull(p.Pid())) << "the terminal's buffer never filled";
    // One more: a whole frame is due. A program whose frame write holds the
    // thread that takes the signals never takes it; one that waits for room
    // and for the signals together takes it at once.
    p.Resize(80, rows);
    const auto taken = Clock::now() + 1s;
    while (SignalWaits(p.Pid(), SIGWINCH) && Clock::now() < taken) usleep(1000);
    ASSERT_FALSE(Logged("end read"));
  }
  // Still without reading the output: once the slow read is over, the time
  // the run takes to begin C if it goes on.
  bool WentOnToTheThird() const {
    const auto deadline = Clock::now() + 20s;
    while (!Logged("end read") && Clock::now() < deadline) usleep(5000);
    const auto after = Clock::now();
    while (!fs::exists(Dest() / "C.DAT") && Clock::now() - after < 500ms) usleep(5000);
    return fs::exists(Dest() / "C.DAT");
  }
  RunOptions ThreeFiles() {
    Source("A.DAT", kThreeBlocks, 1);
    second_ = Source("B.DAT", kThreeBlocks, 2);
    Source("C.DAT", kThreeBlocks, 3);
    return SlowRun({"SRC/*.DAT", "DEST"}, {second_, "read", 3000});
  }
  // An end signal: the run dies of it in the middle of B's slow read.
  void ExpectDiesOf(PtyProcess& p, int signal) {
    p.Signal(signal);
    EXPECT_TRUE(EndsUnread(p.Pid(), 1500ms)) << "the run went on past the signal";
    EXPECT_FALSE(Logged("end read"));
    const ExitStatus status = p.WaitExit(30s);
    EXPECT_TRUE(status.Signalled && status.Signal == signal) << status;
  }
  fs::path second_;
};

// Esc is a key the copy run reads from the keyboard, whether or not the
// terminal keeps up with the screen.
TEST_F(TerminalTakesNoOutput, EscFinishesThatFileAndStops) {
  PtyProcess p(ThreeFiles());
  ASSERT_NO_FATAL_FAILURE(Start(p));
  p.SendKeys("\x1b");
  EXPECT_FALSE(WentOnToTheThird()) << "the run went on past Esc";
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  ExpectCopied(second_, Dest() / "B.DAT");
  // Once the terminal takes output again, after frames given up part way
  // for the resizes: the end's screen, whole, and the terminal given back.
  int shown = 0;
  for (int row = 1; row <= p.Rows(); ++row) {
    const std::string text = p.RowText(row);
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    ++shown;
    EXPECT_EQ(text.substr(text.find_first_not_of(' ')), "TRAXO Finished") << p.ScreenText();
  }
  EXPECT_EQ(shown, 1) << p.ScreenText();
  harness::ExpectTerminalGivenBack(p, fresh_);
}

// The signals are answered while the frame waits for the terminal: the run
// ends in the middle of B's slow read, its give-back bounded, the terminal
// still taking nothing.
TEST_F(TerminalTakesNoOutput, CtrlCStopsTheRun) {
  PtyProcess p(ThreeFiles());
  ASSERT_NO_FATAL_FAILURE(Start(p));
  p.SendKeys("\x03");
  EXPECT_TRUE(EndsUnread(p.Pid(), 1500ms)) << "the run went on past Ctrl-C";
  EXPECT_FALSE(Logged("end read"));
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Exited && status.Code == 255) << status;
  EXPECT_FALSE(fs::exists(Dest() / "C.DAT"));
}

TEST_F(TerminalTakesNoOutput, SigtermKillsTheRun) {
  PtyProcess p(ThreeFiles());
  ASSERT_NO_FATAL_FAILURE(Start(p));
  ExpectDiesOf(p, SIGTERM);
}

TEST_F(TerminalTakesNoOutput, SighupKillsTheRun) {
  PtyProcess p(ThreeFiles());
  ASSERT_NO_FATAL_FAILURE(Start(p));
  ExpectDiesOf(p, SIGHUP);
}

// A fifo that a reader holds open and never reads: the second block's write
// waits for room that never comes.
class FifoNobodyReads : public LiveScreen {
 protected:
  void SetUp() override {
    LiveScreen::SetUp();
    Source("A.DAT", kThreeBlocks, 1);
    fifo_ = Dest() / "F";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0666), 0);
    reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
    LiveScreen::TearDown();
  }
  // The first block fills the pipe: the program waits in the second's write.
  bool WaitFull(const std::function<void()>& pump) const {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      int held = 0;
      if (ioctl(reader_, FIONREAD, &held) == 0 && held >= 64000) return true;
      pump();
    }
    return false;
  }
  fs::path fifo_;
  int reader_ = -1;
};

TEST_F(FifoNobodyReads, CtrlCEndsTheRunWhileTheWriteWaits) {
  PtyProcess p(Traxo({"SRC/A.DAT", "DEST/F"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(WaitFull([&] { p.Pump(10ms); })) << p.ScreenText();
  p.Pump(100ms);
  ASSERT_TRUE(p.Running());
  const auto pressed = Clock::now();
  p.SendKeys("\x03");
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_LT(Clock::now() - pressed, 1500ms);
  EXPECT_TRUE(status.Exited && status.Code == 255) << status;
  EXPECT_TRUE(harness::AnyRowContains(p, "^C")) << p.ScreenText();
  harness::ExpectTerminalGivenBack(p, fresh_);
}

TEST_F(FifoNobodyReads, CtrlCEndsTheRunWhileTheWriteWaitsAlsoWithoutATerminal) {
  harness::PlainRun run(root_, TRAXO_BINARY, {"SRC/A.DAT", "DEST/F"});
  ASSERT_GT(run.Pid(), 0);
  ASSERT_TRUE(WaitFull([] { usleep(10000); }));
  usleep(100000);
  const auto pressed = Clock::now();
  kill(run.Pid(), SIGINT);
  const int code = run.Wait(30s);
  EXPECT_LT(Clock::now() - pressed, 1500ms);
  EXPECT_EQ(code, 255);
  const std::string out = run.Output();
  EXPECT_NE(out.find("^C\n"), std::string::npos) << out;
}

struct SignalCase {
  const char* Name;
  int Signal;
};

class SignalDuringASlowCall : public LiveScreen, public ::testing::WithParamInterface<SignalCase> {};

// Ctrl-\ ends as SIGTERM does, by its signal (a shell's 128 + 3); a fault
// dies of its own signal: both after the terminal is given back, title too.
TEST_P(SignalDuringASlowCall, GivesTheTerminalBackAndDiesOfTheSignal) {
  Source("A.DAT", kThreeBlocks, 1);
  PtyProcess p(SlowRun({"SRC/A.DAT", "DEST"}, {Dest() / "A.DAT", "write", 3000}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(WaitBegun(p, "write"));
  ASSERT_TRUE(p.WaitFor([&] { return ShownPhase(p, kFifty) == "WRITING"; }, 2500ms));
  p.Signal(GetParam().Signal);
  const ExitStatus status = p.WaitExit(30s);
  EXPECT_TRUE(status.Signalled && status.Signal == GetParam().Signal) << status;
  harness::ExpectTerminalGivenBack(p, fresh_);
  EXPECT_TRUE(harness::LastIs(p.Output(), "\x1b[23;0t", "\x1b[22;0t")) << "the title is not given back";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringASlowCall,
                         ::testing::Values(SignalCase{"Quit", SIGQUIT}, SignalCase{"Segv", SIGSEGV},
                                           SignalCase{"Bus", SIGBUS}, SignalCase{"Abort", SIGABRT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
