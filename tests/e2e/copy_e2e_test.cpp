// The copy program as a user meets it: the real binary in a pseudo-terminal,
// copying real files, failing the way it must, interrupted with Ctrl-C and
// Esc, and always giving the terminal back as it found it.
#include "support/data_files.h"
#include "support/plain_run.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/screen_checks.h"
#include "support/stopped_process.h"
#include "support/terminal_checks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using harness::AnyRowContains;
using harness::ExpectTerminalGivenBack;
using harness::FilesInUse;
using harness::FreshPtyModes;
using harness::InspectStopped;
using harness::LastIs;
using harness::LastSgr;
using harness::PtyModes;
using harness::SameModes;
using harness::ShowsRuntimeError;

// --- The fixture -----------------------------------------------------------

class CopyEndToEnd : public harness::ScratchTree {
 protected:
  void SetUp() override {
    ScratchTree::SetUp();
    fresh_ = FreshPtyModes();
  }
  void TearDown() override {
    for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
    ScratchTree::TearDown();
  }

  // Runs as an unprivileged user where the test may switch to one, so that
  // file permissions bind the program as they bind a user.
  static void Unprivileged(RunOptions& options) {
    if (geteuid() == 0) {
      options.Uid = kNobody;
      options.Gid = kNobody;
    }
  }

  std::set<std::string> Names(const fs::path& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }

  // Mounts a tmpfs of `size` at a new directory under the test's root.
  std::optional<fs::path> SmallTmpfs(const char* size) {
    const fs::path point = root_ / "FULL";
    fs::create_directories(point);
    const std::string options = std::string("size=") + size + ",mode=0777";
    if (mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
    mounts_.push_back(point);
    return point;
  }

  std::vector<fs::path> mounts_;
  termios fresh_{};
};

// --- Failures as the user sees them ---------------------------------------

TEST_F(CopyEndToEnd, AccessDeniedIsRuntimeErrorFiveAndTheTerminalIsGivenBack) {
  struct Case {
    const char* What;
    const char* Name;
    bool LockSource;       // the source mode 0000
    bool LockDestination;  // the destination directory not writable
  };
  const Case cases[] = {
      {"unreadable source", "LOCKED.TXT", true, false},
      {"destination directory not writable", "PLAIN.TXT", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path source = Src() / c.Name;
    WriteAllTo(source, Noise(5000, 1));
    fs::permissions(source, c.LockSource ? fs::perms::none : fs::perms::owner_read | fs::perms::others_read);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    fs::permissions(Dest(), c.LockDestination ? readOnly : fs::perms::all);
    // Root passes every permission check: the program runs as nobody.
    RunOptions options = Traxo({source.string(), Dest().string()});
    Unprivileged(options);
    PtyProcess p(options);
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, 5) << p.ScreenText();
    EXPECT_TRUE(ShowsRuntimeError(p, 5, "", std::string("\\") + c.Name));
    ExpectTerminalGivenBack(p, fresh_);
    fs::permissions(Dest(), fs::perms::all);
    fs::remove(source);
    std::error_code ignored;
    fs::remove(Dest() / c.Name, ignored);
  }
}

void ExpectDiskFull(PtyProcess& p, const termios& fresh, std::string_view destName) {
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 101) << p.ScreenText();
  EXPECT_TRUE(ShowsRuntimeError(p, 101, "", destName));
  ExpectTerminalGivenBack(p, fresh);
}

TEST_F(CopyEndToEnd, AFullDestinationIsRuntimeErrorOneHundredAndOne) {
  const std::optional<fs::path> full = SmallTmpfs("1m");
  if (!full) GTEST_SKIP() << "no tmpfs can be mounted here (not root?); /dev/full is tested alone";
  // Three files; the second does not fit, the third is never begun.
  WriteAllTo(Src() / "A1.BIN", Noise(300'000, 1));
  WriteAllTo(Src() / "B2.BIN", Noise(2'000'000, 2));
  WriteAllTo(Src() / "C3.BIN", Noise(1000, 3));
  RunOptions options = Traxo({(Src() / "*.BIN").string(), full->string()});
  PtyProcess p(options);
  ASSERT_NO_FATAL_FAILURE(ExpectDiskFull(p, fresh_, "\\B2.BIN"));
  EXPECT_EQ(ReadAll(*full / "A1.BIN"), ReadAll(Src() / "A1.BIN"));
  EXPECT_LT(fs::file_size(*full / "B2.BIN"), 2'000'000u);
  EXPECT_FALSE(fs::exists(*full / "C3.BIN"));
}

TEST_F(CopyEndToEnd, DevFullAsDestinationFileIsRuntimeErrorOneHundredAndOne) {
  WriteAllTo(Src() / "DATA.BIN", Noise(100'000, 4));
  PtyProcess p(Traxo({(Src() / "DATA.BIN").string(), "/dev/full"}));
  ASSERT_NO_FATAL_FAILURE(ExpectDiskFull(p, fresh_, "\\DEV\\FULL"));
}

// Of a file that is mostly hole, what tells that nothing wrote to it,
// without reading it all: its size, its allocation, its modification and
// change times (a write moves both, and no one can set the change time
// back) and its data at both ends.
struct HoleyLook {
  std::uint64_t Size = 0;
  std::int64_t Blocks = 0;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  std::string Head, Tail;
  bool operator==(const HoleyLook&) const = default;
};

HoleyLook LookAt(const fs::path& path, std::size_t ends) {
  HoleyLook look;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return look;
  look.Size = static_cast<std::uint64_t>(st.st_size);
  look.Blocks = st.st_blocks;
  look.ModifiedNs = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  look.ChangedNs = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  std::ifstream in(path, std::ios::binary);
  look.Head.resize(ends);
  look.Tail.resize(ends);
  in.read(look.Head.data(), static_cast<std::streamsize>(ends));
  in.seekg(static_cast<std::streamoff>(look.Size - ends));
  in.read(look.Tail.data(), static_cast<std::streamsize>(ends));
  if (!in) look.Head = look.Tail = "<unreadable>";
  return look;
}

TEST_F(CopyEndToEnd, InterruptedCopiesGiveTheTerminalBackAndLeaveTheSourceAlone) {
  // A tebibyte, all hole but for data at both ends: the copy skips the hole
  // yet counts its 17 million blocks on the screen, long enough that it is
  // still running when the interruption comes.
  const fs::path source = Src() / "HUGE.BIN";
  constexpr std::uint64_t kSize = 1ULL << 40;
  const std::string head = Noise(1 << 20, 5), tail = Noise(1 << 20, 6);
  {
    std::ofstream out(source, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.seekp(static_cast<std::streamoff>(kSize - tail.size()));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
  }
  const HoleyLook before = LookAt(source, head.size());
  ASSERT_EQ(before.Size, kSize);
  ASSERT_EQ(before.Head, head);
  ASSERT_EQ(before.Tail, tail);

  struct Case {
    const char* What;
    bool CtrlC;  // else SIGTERM from outside
  };
  for (const Case c : {Case{"Ctrl-C typed at the terminal", true}, Case{"SIGTERM", false}}) {
    SCOPED_TRACE(c.What);
    PtyProcess p(Traxo({source.string(), Dest().string()}));
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.WaitForText(11, "Block Number:")) << p.ScreenText();
    // The program reads the keyboard raw but keeps Ctrl-C a signal.
    const std::optional<termios> running = PtyModes();
    ASSERT_TRUE(running.has_value()) << "the pty's modes cannot be read";
    EXPECT_EQ(running->c_lflag & (ICANON | ECHO), 0u) << "no raw mode during the run";
    EXPECT_NE(running->c_lflag & ISIG, 0u);

    if (c.CtrlC) {
      p.SendKeys("\x03");
    } else {
      p.Signal(SIGTERM);
    }
    const ExitStatus status = p.WaitExit();
    if (c.CtrlC) {
      ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
      EXPECT_EQ(status.Code, 255);
      EXPECT_NE(ScreenStream(p).find("^C"), std::string::npos) << p.ScreenText();
    } else {
      EXPECT_TRUE(status.Signalled && status.Signal == SIGTERM) << status;
    }
    ExpectTerminalGivenBack(p, fresh_);
    ASSERT_TRUE(fs::exists(Dest() / "HUGE.BIN"));
    EXPECT_LT(fs::file_size(Dest() / "HUGE.BIN"), kSize) << "the copy had ended before the interruption";
    fs::remove(Dest() / "HUGE.BIN");
  }
  EXPECT_TRUE(LookAt(source, head.size()) == before) << "the program changed the source";
}

TEST_F(CopyEndToEnd, EscDuringTheFirstFileEndsTheRunAfterIt) {
  ASSERT_TRUE(harness::WriteDataFile(Src() / "A1.BIN", 300'000'000, 1));
  for (const char* name : {"B2.BIN", "C3.BIN", "D4.BIN"}) WriteAllTo(Src() / name, Noise(100'000, name[1]));
  PtyProcess p(Traxo({(Src() / "*.BIN").string(), Dest().string()}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitFor([&] {
    return p.RowText(4).find("A1.BIN") != std::string::npos &&
           p.RowText(11).find("Block Number:") != std::string::npos;
  })) << p.ScreenText();
  p.SendKeys("\x1b");
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(p.RowText(24), "TRAXO Finished");
  EXPECT_EQ(Names(Dest()), (std::set<std::string>{"A1.BIN"}));
  EXPECT_EQ(Digest(Dest() / "A1.BIN").Hash, Digest(Src() / "A1.BIN").Hash) << "the first file is not whole";
}

char FirstByte(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  in.read(&c, 1);
  return c;
}

TEST_F(CopyEndToEnd, ADifferenceFoundByTheVerifyEndsWith74) {
  // Another process rewrites the source's first byte once the copy is past
  // it, so the copy keeps the old byte and the verify reads the new one.
  const fs::path source = Src() / "MOVING.BIN";
  const fs::path dest = Dest() / "MOVING.BIN";
  ASSERT_TRUE(harness::WriteDataFile(source, 200'000'000, 9));
  const char original = FirstByte(source);

  PtyProcess p(Traxo({source.string(), Dest().string(), "-V"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitForText(4, "MOVING.BIN")) << p.ScreenText();

  // Stopped now and then until it is caught in the copy pass with its first
  // two blocks read.
  bool rewritten = false;
  for (int attempt = 0; attempt < 200 && !rewritten && p.Running(); ++attempt) {
    p.Signal(SIGSTOP);
    const FilesInUse use = InspectStopped(p.Pid(), source, dest);
    if (use.WritingDest && use.SourcePosition >= 128'000) {
      const int fd = open(source.c_str(), O_WRONLY);
      const char changed = static_cast<char>(~original);
      rewritten = fd >= 0 && pwrite(fd, &changed, 1, 0) == 1;
      if (fd >= 0) close(fd);
    }
    p.Signal(SIGCONT);
    p.Pump(rewritten ? 0ms : 5ms);
  }
  ASSERT_TRUE(rewritten) << "the copy pass was never caught past its first block";

  const ExitStatus status = p.WaitExit(60s);
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 74);
  EXPECT_EQ(p.RowText(24), "TRAXO Finished");
  EXPECT_EQ(FirstByte(dest), original) << "the copy holds the byte as it was read";
  EXPECT_EQ(fs::file_size(dest), 200'000'000u);
}

// --- Copies ----------------------------------------------------------------

TEST_F(CopyEndToEnd, HostNamesAreKeptWithTheirBytes) {
  const std::map<std::string, std::string> files = {
      {"notes.txt", Noise(1234, 1)},
      {"My Long Report.docx", Noise(70'000, 2)},
      {"README", Noise(64'000, 3)},
      {"a.b.c", Noise(0, 4)},
  };
  for (const auto& [name, bytes] : files) WriteAllTo(Src() / name, bytes);
  PtyProcess p(Traxo({(Src() / "*.*").string(), Dest().string(), "-V"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  std::set<std::string> expected;
  for (const auto& [name, bytes] : files) expected.insert(name);
  EXPECT_EQ(Names(Dest()), expected);
  for (const auto& [name, bytes] : files) EXPECT_EQ(ReadAll(Dest() / name), bytes) << name;
}

// A file of 256 MiB with 80 KiB of data (at the start, across a block edge
// and at the very end) copies with its holes, so it fits even a disk of
// 1 MiB, reads back as its source, and the verify finds it so; on the
// terminal as without one.
TEST_F(CopyEndToEnd, ASparseFileIsCopiedWithItsHolesAndVerifies) {
  constexpr std::uint64_t kSize = (256ULL << 20) + 777;
  const std::pair<std::uint64_t, std::string> runs[] = {
      {0, Noise(40'000, 11)}, {128'000'000 - 20'000, Noise(35'000, 12)}, {kSize - 5000, Noise(5000, 13)}};
  const fs::path source = Src() / "SPARSE.DAT";
  {
    std::ofstream out(source, std::ios::binary);
    for (const auto& [at, bytes] : runs) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(out.good());
  }
  struct stat held {};
  ASSERT_EQ(stat(source.c_str(), &held), 0);
  ASSERT_EQ(static_cast<std::uint64_t>(held.st_size), kSize);
  if (held.st_blocks * 512 >= held.st_size)
    GTEST_SKIP() << "the file system of " << Src() << " keeps no holes";
  // A disk too small for the file written out; without a mount, DEST.
  const fs::path into = SmallTmpfs("1m").value_or(Dest());

  for (const bool onTerminal : {true, false}) {
    SCOPED_TRACE(onTerminal ? "on a terminal" : "output not a terminal");
    const std::vector<std::string> args{source.string(), into.string(), "-V"};
    std::string log;
    if (onTerminal) {
      PtyProcess p(Traxo(args));
      ASSERT_TRUE(p.Started()) << p.StartError();
      const ExitStatus status = p.WaitExit(60s);
      ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
      // A difference found by the verify would end with 74.
      EXPECT_EQ(status.Code, 0) << p.ScreenText();
      EXPECT_EQ(p.RowText(24), "TRAXO Finished");
    } else {
      harness::PlainRun run(root_, TRAXO_BINARY, args);
      ASSERT_GT(run.Pid(), 0);
      EXPECT_EQ(run.Wait(60s), 0) << run.Output() << run.Errors();
      log = run.Output();
      EXPECT_NE(log.find("SPARSE.DAT copied, verify OK\n"), std::string::npos) << log;
    }
    const fs::path copy = into / "SPARSE.DAT";
    struct stat made {};
    ASSERT_EQ(stat(copy.c_str(), &made), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(made.st_size), kSize);
    // Each run may begin and end inside a block of the file system.
    EXPECT_LE(made.st_blocks * 512, held.st_blocks * 512 + 3 * 2 * 4096) << "the holes were written out";
    EXPECT_EQ(HashOf(copy), HashOf(source));
    fs::remove(copy);
  }
}

TEST_F(CopyEndToEnd, AReadOnlySourceCopiesAndVerifiesForAnUnprivilegedUser) {
  const std::string bytes = Noise(150'000, 8);
  WriteAllTo(Src() / "FROZEN.DAT", bytes);
  fs::permissions(Src() / "FROZEN.DAT",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options = Traxo({(Src() / "FROZEN.DAT").string(), Dest().string(), "-V"});
  Unprivileged(options);
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0) << p.ScreenText();
  EXPECT_EQ(ReadAll(Dest() / "FROZEN.DAT"), bytes);
}

TEST_F(CopyEndToEnd, TheShippedSamplesCopyWholeWithVerifyOn) {
  const fs::path samples = fs::path(TRAXO_SOURCE_DIR) / "samples";
  RunOptions options = Traxo({"samples/*.*", Dest().string(), "-V"});
  options.WorkDir = TRAXO_SOURCE_DIR;
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(Names(Dest()), Names(samples));
  for (const std::string& name : Names(samples)) {
    EXPECT_EQ(ReadAll(Dest() / name), ReadAll(samples / name)) << name;
    EXPECT_EQ(fs::last_write_time(Dest() / name), fs::last_write_time(samples / name)) << name;
  }
  for (int row = 1; row <= p.Rows(); ++row) {
    EXPECT_EQ(p.RowText(row), row == 24 ? "TRAXO Finished" : "") << "row " << row;
  }
  ExpectTerminalGivenBack(p, fresh_);
}

TEST_F(CopyEndToEnd, RefusedRunsTellTheirReasonInTheExitCode) {
  WriteAllTo(Src() / "ONE.TXT", "one");
  WriteAllTo(Src() / "TWO.TXT", "two");
  const std::string dest = Dest().string();
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    int Code;
    const char* Headline;  // on the screen after the end
  };
  const Case cases[] = {
      {"missing directory named with a separator",
       {"SRC/ONE.TXT", "NOWHERE/"},
       64,
       "Destination directory does not exist!"},
      {"wildcards in the destination", {"SRC/ONE.TXT", "DEST/*.TXT"}, 64, "Destination not found!"},
      {"several files into one file",
       {"SRC/*.TXT", "DEST/ALL.TXT"},
       64,
       "Multiple files into 1 Destination File!"},
      {"no destination", {"SRC/ONE.TXT", "-V"}, 64, "No destination given!"},
      {"no source and a refused destination", {"SRC/*.XYZ", "NOWHERE/"}, 66, "No source file(s) Found !"},
      {"no source into a good directory: no box, still no success",
       {"SRC/*.XYZ", "DEST"},
       66,
       "TRAXO Finished"},
      // An unquoted SRC/*.TXT as the shell hands it on, then the destination.
      {"three names", {"SRC/ONE.TXT", "SRC/TWO.TXT", "DEST"}, 64, "Too many names given!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PtyProcess p(Traxo(c.Args));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, c.Code) << p.ScreenText();
    EXPECT_TRUE(AnyRowContains(p, c.Headline)) << p.ScreenText();
    EXPECT_EQ(p.RowText(24), "TRAXO Finished") << p.ScreenText();
    EXPECT_TRUE(Names(Dest()).empty());
    EXPECT_FALSE(fs::exists(root_ / "NOWHERE"));
    EXPECT_EQ(ReadAll(Src() / "TWO.TXT"), "two");
  }
}

}  // namespace
