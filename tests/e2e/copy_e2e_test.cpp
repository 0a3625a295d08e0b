// The copy program as a user meets it: the real binary in a pseudo-terminal,
// copying real files, failing the way it must, interrupted with Ctrl-C and
// Esc, and always giving the terminal back as it found it.
#include "support/pty_harness.h"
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
using harness::ExitStatus;
using harness::PtyProcess;
using harness::RunOptions;
using namespace std::chrono_literals;

constexpr int kNobody = 65534;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAllTo(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fixed pseudo-random sequence, different per seed.
std::string Noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

// Large files written in chunks of the same kind of sequence.
bool WriteNoiseFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  const std::string chunk = Noise(1 << 20, seed);
  for (std::uint64_t left = size; left > 0 && out;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  return static_cast<bool>(out);
}

// A digest of a whole file (size, modification time and contents), to tell
// that nothing touched it.
struct FileDigest {
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  std::uint64_t Hash = 0;
  bool operator==(const FileDigest&) const = default;
};

FileDigest Digest(const fs::path& path) {
  FileDigest d;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return d;
  d.Size = static_cast<std::uint64_t>(st.st_size);
  d.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return d;
  std::vector<std::uint64_t> buffer(1 << 17);
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size() * 8);
    if (n <= 0) break;
    const std::size_t words = static_cast<std::size_t>(n + 7) / 8;
    if (n % 8) std::memset(reinterpret_cast<char*>(buffer.data()) + n, 0, static_cast<std::size_t>(8 - n % 8));
    for (std::size_t i = 0; i < words; ++i) h = (h ^ buffer[i]) * 0x100000001B3ULL;
  }
  close(fd);
  d.Hash = h;
  return d;
}

std::ostream& operator<<(std::ostream& out, const FileDigest& d) {
  return out << "size " << d.Size << ", mtime " << d.ModifiedNs << " ns, hash " << std::hex << d.Hash << std::dec;
}

// The screen read as one stream of 80-cell rows, so a report that the
// console wrapped from one row into the next reads as one text.
std::string ScreenStream(const PtyProcess& p) {
  std::string text;
  for (int row = 1; row <= p.Rows(); ++row) {
    for (int column = 1; column <= p.Columns(); ++column) text += harness::ToUtf8(p.Cell(column, row).Char);
  }
  return text;
}

bool AnyRowContains(const PtyProcess& p, std::string_view text) {
  for (int row = 1; row <= p.Rows(); ++row) {
    if (p.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// Whether the screen shows the run-time report "Runtime error <code> at
// <operation> C:...<tail>." (the file's DOS name ends with `tail`).
::testing::AssertionResult ShowsRuntimeError(const PtyProcess& p, int code, std::string_view tail) {
  std::string escaped;
  for (const char c : tail) {
    if (std::strchr("\\.^$|()[]{}*+?", c)) escaped += '\\';
    escaped += c;
  }
  const std::regex report("Runtime error " + std::to_string(code) + " at [a-z]+ C:[^ ]*" + escaped + "\\.");
  const std::string stream = ScreenStream(p);
  if (std::regex_search(stream, report)) return ::testing::AssertionSuccess();
  const std::size_t at = stream.find("Runtime error ");
  return ::testing::AssertionFailure() << "no \"Runtime error " << code << " at ... " << tail << ".\" on the screen; "
                                       << (at == std::string::npos ? std::string("no report at all")
                                                                   : "it shows: " + stream.substr(at, 100))
                                       << "\n" << p.ScreenText();
}

using harness::ExpectTerminalGivenBack;
using harness::FreshPtyModes;
using harness::LastIs;
using harness::LastSgr;
using harness::PtyModes;
using harness::SameModes;

// --- The fixture -----------------------------------------------------------

class CopyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tcXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    // An unprivileged user must reach the sources and write the destination.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(Src());
    fs::create_directories(Dest());
    fs::permissions(Src(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(Dest(), fs::perms::all);
    fresh_ = FreshPtyModes();
  }
  void TearDown() override {
    for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path Src() const { return root_ / "SRC"; }
  fs::path Dest() const { return root_ / "DEST"; }

  RunOptions Traxo(std::vector<std::string> args) const {
    RunOptions options;
    options.Program = TRAXO_BINARY;
    options.Args = std::move(args);
    options.Columns = 80;
    options.Rows = 50;
    options.WorkDir = root_.string();
    return options;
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

  fs::path root_;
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
    EXPECT_TRUE(ShowsRuntimeError(p, 5, std::string("\\") + c.Name));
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
  EXPECT_TRUE(ShowsRuntimeError(p, 101, destName));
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

TEST_F(CopyEndToEnd, InterruptedCopiesGiveTheTerminalBackAndLeaveTheSourceAlone) {
  // Two gibibytes, mostly a hole, with data at both ends: long enough that
  // the copy is still running when the interruption comes.
  const fs::path source = Src() / "HUGE.BIN";
  constexpr std::uint64_t kSize = 2ULL << 30;
  {
    const std::string head = Noise(1 << 20, 5), tail = Noise(1 << 20, 6);
    std::ofstream out(source, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.seekp(static_cast<std::streamoff>(kSize - tail.size()));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
  }
  const FileDigest before = Digest(source);
  ASSERT_EQ(before.Size, kSize);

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
  EXPECT_EQ(Digest(source), before);
}

TEST_F(CopyEndToEnd, EscDuringTheFirstFileEndsTheRunAfterIt) {
  ASSERT_TRUE(WriteNoiseFile(Src() / "A1.BIN", 300'000'000, 1));
  for (const char* name : {"B2.BIN", "C3.BIN", "D4.BIN"}) WriteAllTo(Src() / name, Noise(100'000, name[1]));
  PtyProcess p(Traxo({(Src() / "*.BIN").string(), Dest().string()}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitFor([&] { return p.RowText(4).find("A1.BIN") != std::string::npos &&
                                     p.RowText(11).find("Block Number:") != std::string::npos; }))
      << p.ScreenText();
  p.SendKeys("\x1b");
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(p.RowText(24), "TRAXO Finished");
  EXPECT_EQ(Names(Dest()), (std::set<std::string>{"A1.BIN"}));
  EXPECT_EQ(Digest(Dest() / "A1.BIN").Hash, Digest(Src() / "A1.BIN").Hash) << "the first file is not whole";
}

// What a stopped program is doing with two files, from /proc: whether it
// holds `dest` open for writing (the copy pass, not the verify) and where it
// stands in `source` (-1 when it is not open).
struct FilesInUse {
  bool WritingDest = false;
  long long SourcePosition = -1;
};

FilesInUse InspectStopped(pid_t pid, const fs::path& source, const fs::path& dest) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // SIGSTOP takes effect a moment after kill() returns.
  for (int wait = 0; wait < 100; ++wait) {
    std::ifstream stat(proc + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'T') break;
    std::this_thread::sleep_for(1ms);
  }
  FilesInUse use;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(proc + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    long long position = 0;
    unsigned flags = 0;
    while (info >> key) {
      if (key == "pos:") info >> position;
      if (key == "flags:") info >> std::oct >> flags >> std::dec;
    }
    if (target == dest && (flags & O_ACCMODE) != O_RDONLY) use.WritingDest = true;
    if (target == source) use.SourcePosition = position;
  }
  return use;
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
  ASSERT_TRUE(WriteNoiseFile(source, 200'000'000, 9));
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

TEST_F(CopyEndToEnd, AReadOnlySourceCopiesAndVerifiesForAnUnprivilegedUser) {
  const std::string bytes = Noise(150'000, 8);
  WriteAllTo(Src() / "FROZEN.DAT", bytes);
  fs::permissions(Src() / "FROZEN.DAT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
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
      {"missing directory named with a separator", {"SRC/ONE.TXT", "NOWHERE/"}, 64,
       "Destination directory does not exist!"},
      {"wildcards in the destination", {"SRC/ONE.TXT", "DEST/*.TXT"}, 64, "Destination not found!"},
      {"several files into one file", {"SRC/*.TXT", "DEST/ALL.TXT"}, 64, "Multiple files into 1 Destination File!"},
      {"no destination", {"SRC/ONE.TXT", "-V"}, 64, "No destination given!"},
      {"no source and a refused destination", {"SRC/*.XYZ", "NOWHERE/"}, 66, "No source file(s) Found !"},
      {"no source into a directory: nothing to do", {"SRC/*.XYZ", "DEST"}, 0, "TRAXO Finished"},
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
  }
}

}  // namespace
