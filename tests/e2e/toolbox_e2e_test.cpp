// TRAXO among the other tools of the system: --help and --version, the log a
// run leaves when its output is not a terminal, and the terminal window's
// title while copying.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_dir.h"
#include "support/scratch_tree.h"
#include "support/stopped_process.h"
#include "support/traxo_exec.h"

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtyProcess;
using harness::RunOptions;
using harness::WriteDataFile;
using namespace std::chrono_literals;

constexpr int kNobody = 65534;
constexpr std::string_view kVersionLine = "TRAXO v4.2\xC3\x9F\n";

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The DOS name the program shows for an absolute host path whose parts are
// all valid 8.3 names: drive C:, upper case, backslashes.
std::string Dos(const fs::path& path) {
  std::string name = "C:";
  for (const char c : path.string()) {
    name += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// Replaces every "{R}" in `text` with `root`.
std::string WithRoot(std::string text, std::string_view root) {
  for (std::size_t at = text.find("{R}"); at != std::string::npos; at = text.find("{R}", at + root.size())) {
    text.replace(at, 3, root);
  }
  return text;
}

// --- TRAXO with its standard output not a terminal -------------------------

struct PipedChild {
  pid_t Pid = -1;
  std::string Error;
};

// Starts TRAXO in `dir` with standard input from /dev/null and standard
// output and error on `out`; as user `uid` unless it is -1.
PipedChild SpawnTraxo(const std::vector<std::string>& args, const fs::path& dir, int out, int uid = -1) {
  // Another user cannot reach a build tree in a private directory: it runs a
  // copy of the program from a place every user may enter.
  harness::TraxoExec traxo(args, uid >= 0 ? harness::ProgramForAnyUser(TRAXO_BINARY) : TRAXO_BINARY);
  const std::string workDir = dir.string();

  PipedChild child;
  const pid_t pid = fork();
  if (pid < 0) {
    child.Error = "fork failed";
    return child;
  }
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                     setuid(static_cast<uid_t>(uid)) != 0)) {
      _exit(127);
    }
    traxo.Exec();
  }
  child.Pid = pid;
  return child;
}

ExitStatus Reap(pid_t pid) {
  ExitStatus status;
  int raw = 0;
  pid_t done;
  do {
    done = waitpid(pid, &raw, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return status;
  if (WIFEXITED(raw)) {
    status.Exited = true;
    status.Code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.Signalled = true;
    status.Signal = WTERMSIG(raw);
  }
  return status;
}

// Reads `fd` to its end; gives up (and says so) at the deadline.
std::string ReadToEnd(int fd, bool& timedOut) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left <= 0ms) {
      timedOut = true;
      return text;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return text;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

struct PipedRun {
  std::string Output;
  ExitStatus Status;
};

// Runs TRAXO to its end with its output into a pipe.
PipedRun RunPiped(const std::vector<std::string>& args, const fs::path& dir, int uid = -1) {
  PipedRun run;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return run;
  const PipedChild child = SpawnTraxo(args, dir, ends[1], uid);
  close(ends[1]);
  if (child.Pid < 0) {
    close(ends[0]);
    return run;
  }
  bool timedOut = false;
  run.Output = ReadToEnd(ends[0], timedOut);
  close(ends[0]);
  if (timedOut) kill(child.Pid, SIGKILL);
  run.Status = Reap(child.Pid);
  run.Status.TimedOut = timedOut;
  return run;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "traxo";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

// The scratch tree, whose DOS name is Root().
class Toolbox : public harness::ScratchTree {
 protected:
  std::string Root() const { return Dos(root_); }
  RunOptions InTerminal(std::vector<std::string> args, int rows = 25) const {
    return Traxo(std::move(args), rows);
  }
};

// --- --help and --version ---------------------------------------------------

TEST_F(Toolbox, VersionAloneIsOneLineOnStandardOutputAndNothingElse) {
  const PipedRun piped = RunPiped({"--version"}, root_);
  EXPECT_TRUE(piped.Status.Exited && piped.Status.Code == 0) << piped.Status;
  EXPECT_EQ(piped.Output, kVersionLine);

  // On a terminal too it is the line alone: no screen, no terminal modes.
  PtyProcess p(InTerminal({"--version"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  EXPECT_EQ(p.Output(), "TRAXO v4.2\xC3\x9F\r\n");
  EXPECT_EQ(p.RowText(1), "TRAXO v4.2ß");

  // A line that cannot be written is not an answer.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const PipedChild child = SpawnTraxo({"--version"}, root_, full);
  close(full);
  ASSERT_GT(child.Pid, 0) << child.Error;
  const ExitStatus failed = Reap(child.Pid);
  EXPECT_TRUE(failed.Exited && failed.Code == 101) << failed;
}

TEST_F(Toolbox, HelpAloneIsTheUsageScreenWithExitCodeZero) {
  for (const int rows : {25, 50}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    PtyProcess help(InTerminal({"--help"}, rows));
    PtyProcess usage(InTerminal({}, rows));
    ASSERT_TRUE(help.Started() && usage.Started());
    const ExitStatus helpStatus = help.WaitExit();
    const ExitStatus usageStatus = usage.WaitExit();
    EXPECT_TRUE(helpStatus.Exited && helpStatus.Code == 0) << helpStatus;
    EXPECT_TRUE(usageStatus.Exited && usageStatus.Code == 1) << usageStatus;
    EXPECT_EQ(help.RowText(3), "Usage : TRAXO <FILENAME> <FILENAME/DIRECTORY> <SWITCHES>")
        << help.ScreenText();
    // The very screen of a bare "traxo", cell for cell.
    for (int row = 1; row <= rows; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const harness::TermCell a = help.Cell(column, row), b = usage.Cell(column, row);
        ASSERT_TRUE(a.Char == b.Char && a.Fg == b.Fg && a.Bg == b.Bg)
            << "column " << column << ", row " << row << ": --help shows " << harness::DescribeChar(a.Char)
            << " in " << harness::ToHex(a.Fg) << " on " << harness::ToHex(a.Bg) << ", the usage screen "
            << harness::DescribeChar(b.Char) << " in " << harness::ToHex(b.Fg) << " on "
            << harness::ToHex(b.Bg) << "\n"
            << help.ScreenText();
      }
    }
    EXPECT_EQ(help.CursorRow(), usage.CursorRow());
    EXPECT_EQ(help.ScrolledRows(), 0);
  }

  // Into a pipe it is the usage screen as text.
  const PipedRun help = RunPiped({"--help"}, root_);
  const PipedRun usage = RunPiped({}, root_);
  EXPECT_TRUE(help.Status.Exited && help.Status.Code == 0) << help.Status;
  EXPECT_TRUE(usage.Status.Exited && usage.Status.Code == 1) << usage.Status;
  EXPECT_NE(help.Output.find("Usage : TRAXO <FILENAME> <FILENAME/DIRECTORY> <SWITCHES>\n"), std::string::npos)
      << help.Output;
  EXPECT_EQ(help.Output, usage.Output);
}

TEST_F(Toolbox, NotAloneTheyAreSwitchesThatChangeNothing) {
  WriteFile(Src() / "A.TXT", "alpha");
  // Each command line beside the same one with an unknown switch in the
  // place of --help or --version: the program cannot tell them apart.
  struct Case {
    std::vector<std::string> Line;
    std::vector<std::string> Plain;
  };
  const std::vector<Case> cases = {
      {{"--help", "NOFILE.TXT"}, {"-Q", "NOFILE.TXT"}},
      {{"NOFILE.TXT", "--version"}, {"NOFILE.TXT", "-Q"}},
      {{"--help", "--version"}, {"-Q", "-Q"}},
      {{"--HELP"}, {"-Q"}},
      {{"--versions"}, {"-Q"}},
      {{"SRC\\A.TXT", "DEST", "--version"}, {"SRC\\A.TXT", "DEST", "-Q"}},
      {{"--help", "SRC\\A.TXT", "DEST"}, {"-Q", "SRC\\A.TXT", "DEST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.Line));
    const PipedRun line = RunPiped(c.Line, root_);
    const PipedRun plain = RunPiped(c.Plain, root_);
    ASSERT_TRUE(line.Status.Exited) << line.Status;
    EXPECT_EQ(line.Status.Code, plain.Status.Code) << "the same line with -Q: " << plain.Status;
    EXPECT_EQ(line.Output, plain.Output);
    EXPECT_EQ(line.Output.find("Usage :"), std::string::npos) << line.Output;
    EXPECT_EQ(line.Output.find(kVersionLine), std::string::npos) << line.Output;
  }
  EXPECT_EQ(harness::ReadAllFrom(Dest() / "A.TXT"), "alpha");
}

// --- The log of a run into a pipe or a file --------------------------------

TEST_F(Toolbox, EachFileTakenUpWritesOneLineBeforeTheFinalScreen) {
  struct Case {
    const char* What;
    std::vector<std::string> SourceFiles;
    std::vector<std::string> DestFiles;  // there before the run
    std::vector<std::string> Args;
    std::vector<std::string> Lines;  // "{R}" is the scratch tree's DOS name
    int Code;
    std::vector<std::pair<std::string, std::string>> Copies;  // DEST file, its source
  };
  const std::vector<Case> cases = {
      {"copies",
       {"A.TXT", "B.TXT"},
       {},
       {"SRC\\*.TXT", "DEST"},
       {"{R}\\SRC\\A.TXT -> {R}\\DEST\\A.TXT copied", "{R}\\SRC\\B.TXT -> {R}\\DEST\\B.TXT copied"},
       0,
       {{"A.TXT", "A.TXT"}, {"B.TXT", "B.TXT"}}},
      {"verified copies",
       {"A.TXT", "B.TXT"},
       {},
       {"SRC/*.TXT", "DEST", "-V"},
       {"{R}\\SRC\\A.TXT -> {R}\\DEST\\A.TXT copied, verify OK",
        "{R}\\SRC\\B.TXT -> {R}\\DEST\\B.TXT copied, verify OK"},
       0,
       {{"A.TXT", "A.TXT"}, {"B.TXT", "B.TXT"}}},
      {"never overwrite",
       {"A.TXT", "B.TXT"},
       {"B.TXT"},
       {"SRC\\*.*", "DEST\\", "-ON", "-V"},
       {"{R}\\SRC\\A.TXT -> {R}\\DEST\\A.TXT copied, verify OK",
        "{R}\\SRC\\B.TXT -> {R}\\DEST\\B.TXT skipped"},
       0,
       {{"A.TXT", "A.TXT"}}},
      {"a file onto itself",
       {"A.TXT"},
       {},
       {"SRC\\A.TXT", "SRC"},
       {"{R}\\SRC\\A.TXT -> {R}\\SRC\\A.TXT skipped"},
       0,
       {}},
      {"a destination file name",
       {"A.TXT"},
       {},
       {"SRC\\A.TXT", "DEST\\COPY.TXT", "-V"},
       {"{R}\\SRC\\A.TXT -> {R}\\DEST\\COPY.TXT copied, verify OK"},
       0,
       {{"COPY.TXT", "A.TXT"}}},
      {"a host name that is no 8.3 name",
       {"My Long Report.docx"},
       {},
       {"SRC\\*.*", "DEST"},
       {"{R}\\SRC\\MYLONG~1.DOC -> {R}\\DEST\\MYLONG~1.DOC copied"},
       0,
       {{"My Long Report.docx", "My Long Report.docx"}}},
      {"a refused destination", {"A.TXT", "B.TXT"}, {}, {"SRC\\*.TXT", "NODIR\\"}, {}, 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Src());
    fs::remove_all(Dest());
    fs::create_directories(Src());
    fs::create_directories(Dest());
    for (const std::string& name : c.SourceFiles) WriteFile(Src() / name, "source " + name);
    for (const std::string& name : c.DestFiles) WriteFile(Dest() / name, "older");

    const PipedRun run = RunPiped(c.Args, root_);
    ASSERT_TRUE(run.Status.Exited) << run.Status << "\n" << run.Output;
    EXPECT_EQ(run.Status.Code, c.Code) << run.Output;
    std::string lines;
    for (const std::string& line : c.Lines) lines += WithRoot(line, Root()) + "\n";
    ASSERT_TRUE(run.Output.starts_with(lines)) << "expected first:\n" << lines << "got:\n" << run.Output;
    const std::string screen = run.Output.substr(lines.size());
    if (c.Code == 0) {
      EXPECT_EQ(screen, "TRAXO Finished\n");
    } else {
      EXPECT_EQ(screen.find(" -> "), std::string::npos) << "a line in the final screen:\n" << screen;
      EXPECT_FALSE(screen.empty());
    }
    for (const auto& [copy, source] : c.Copies)
      EXPECT_EQ(harness::ReadAllFrom(Dest() / copy), "source " + source) << copy;
    for (const std::string& name : c.DestFiles)
      EXPECT_EQ(harness::ReadAllFrom(Dest() / name), "older") << name;
  }
}

// What a process is doing in the kernel, from /proc: the system call and its
// first argument ("1 0x1 ..." is write on descriptor 1 on x86-64).
std::string SystemCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string text;
  std::getline(in, text);
  return text;
}

TEST_F(Toolbox, AFilesLineIsWrittenWhenTheFileIsDoneNotAtTheEnd) {
  WriteFile(Src() / "A.TXT", "first file");
  WriteFile(Src() / "B.TXT", "second file");
  // A pipe already full holds the program in the write of its first line:
  // there it must stand with A copied and verified and B not yet begun.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t filler = 0;
  const std::string block(4096, '.');
  for (ssize_t n; (n = write(ends[1], block.data(), block.size())) > 0;)
    filler += static_cast<std::size_t>(n);
  fcntl(ends[1], F_SETFL, 0);
  ASSERT_GT(filler, 0u);

  const PipedChild child = SpawnTraxo({"SRC\\*.TXT", "DEST", "-V"}, root_, ends[1]);
  close(ends[1]);
  ASSERT_GT(child.Pid, 0) << child.Error;
  const std::string writingStdout = std::to_string(SYS_write) + " 0x1 ";
  std::string call;
  for (int wait = 0; wait < 20'000 && !(call = SystemCall(child.Pid)).starts_with(writingStdout); ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(call.starts_with(writingStdout)) << "never blocked writing standard output: " << call;
  EXPECT_EQ(harness::ReadAllFrom(Dest() / "A.TXT"), "first file");
  EXPECT_FALSE(fs::exists(Dest() / "B.TXT")) << "the second file was taken up before the first one's line";

  bool timedOut = false;
  const std::string output = ReadToEnd(ends[0], timedOut);
  close(ends[0]);
  if (timedOut) kill(child.Pid, SIGKILL);
  const ExitStatus status = Reap(child.Pid);
  EXPECT_TRUE(status.Exited && status.Code == 0) << status;
  ASSERT_GE(output.size(), filler);
  EXPECT_EQ(output.substr(filler), WithRoot("{R}\\SRC\\A.TXT -> {R}\\DEST\\A.TXT copied, verify OK\n"
                                            "{R}\\SRC\\B.TXT -> {R}\\DEST\\B.TXT copied, verify OK\n"
                                            "TRAXO Finished\n",
                                            Root()));
}

TEST_F(Toolbox, ARunTimeErrorLeavesTheLinesOfTheFilesDoneThenItsReport) {
  WriteFile(Src() / "A.TXT", "readable");
  WriteFile(Src() / "B.TXT", "locked");
  fs::permissions(Src() / "B.TXT", fs::perms::none);
  // Root reads every file: the run is nobody's then.
  const PipedRun run = RunPiped({"SRC\\*.TXT", "DEST", "-V"}, root_, geteuid() == 0 ? kNobody : -1);
  ASSERT_TRUE(run.Status.Exited) << run.Status;
  EXPECT_EQ(run.Status.Code, 5) << run.Output;
  const std::string line = WithRoot("{R}\\SRC\\A.TXT -> {R}\\DEST\\A.TXT copied, verify OK\n", Root());
  ASSERT_TRUE(run.Output.starts_with(line)) << run.Output;
  const std::string screen = run.Output.substr(line.size());
  EXPECT_EQ(screen.find(" -> "), std::string::npos) << screen;
  // The report may wrap from one screen row into the next.
  std::string joined;
  for (const char c : screen) {
    if (c != '\n') joined += c;
  }
  EXPECT_NE(joined.find(WithRoot("Runtime error 5 at open {R}\\SRC\\B.TXT.", Root())), std::string::npos)
      << screen;
}

TEST_F(Toolbox, AVerifyThatFindsADifferenceIsLoggedAsVerifyError) {
  const fs::path source = Src() / "MOVING.BIN";
  ASSERT_TRUE(WriteDataFile(source, 200'000'000, 3));
  WriteFile(Src() / "STILL.BIN", "unchanged");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const PipedChild child = SpawnTraxo({"SRC\\*.BIN", "DEST", "-V"}, root_, ends[1]);
  close(ends[1]);
  ASSERT_GT(child.Pid, 0) << child.Error;

  // Caught in the copy pass past its first block, the source's first byte
  // changes: the copy keeps the old byte, the verify reads the new one.
  bool rewritten = false;
  for (int attempt = 0; attempt < 400 && !rewritten; ++attempt) {
    kill(child.Pid, SIGSTOP);
    if (!harness::WaitUntilStopped(child.Pid)) break;
    const harness::FilesInUse use = harness::InspectStopped(child.Pid, source, Dest() / "MOVING.BIN");
    if (use.WritingDest && use.SourcePosition >= 128'000) {
      const int fd = open(source.c_str(), O_RDWR);
      char first = 0;
      rewritten = fd >= 0 && pread(fd, &first, 1, 0) == 1;
      first = static_cast<char>(~first);
      rewritten = rewritten && pwrite(fd, &first, 1, 0) == 1;
      if (fd >= 0) close(fd);
    }
    kill(child.Pid, SIGCONT);
    if (!rewritten) std::this_thread::sleep_for(3ms);
  }
  bool timedOut = false;
  const std::string output = ReadToEnd(ends[0], timedOut);
  close(ends[0]);
  if (timedOut) kill(child.Pid, SIGKILL);
  const ExitStatus status = Reap(child.Pid);
  ASSERT_TRUE(rewritten) << "the copy pass was never caught past its first block";
  EXPECT_TRUE(status.Exited && status.Code == 74) << status;
  EXPECT_EQ(output, WithRoot("{R}\\SRC\\MOVING.BIN -> {R}\\DEST\\MOVING.BIN copied, verify ERROR\n"
                             "{R}\\SRC\\STILL.BIN -> {R}\\DEST\\STILL.BIN copied, verify OK\n"
                             "TRAXO Finished\n",
                             Root()));
}

// --- The window title -------------------------------------------------------

// The title's story in the bytes sent: P a push of the terminal's title, O
// its pop, T a title set; a run of titles counts as one T.
std::string TitleEvents(const std::string& output) {
  std::string events;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] != '\x1b') continue;
    const std::string_view rest = std::string_view(output).substr(i);
    char event = 0;
    if (rest.starts_with("\x1b[22;0t")) event = 'P';
    if (rest.starts_with("\x1b[23;0t")) event = 'O';
    if (rest.starts_with("\x1b]0;") || rest.starts_with("\x1b]2;")) event = 'T';
    if (event && !(event == 'T' && events.ends_with('T'))) events += event;
  }
  return events;
}

std::size_t TitlesSent(const std::string& output) {
  std::size_t count = 0;
  for (std::size_t at = output.find("\x1b]"); at != std::string::npos; at = output.find("\x1b]", at + 1))
    ++count;
  return count;
}

struct Title {
  int Percent = -1;
  std::string File;
};

// "TRAXO 42% C:\...\PART2.BIN" read back; nothing when it is not of that form.
std::optional<Title> ParseTitle(const std::string& text) {
  static const std::regex form(R"(TRAXO (\d{1,3})% (C:\\\S+))");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return std::nullopt;
  return Title{std::stoi(match[1]), match[2]};
}

// Three files of 200,000,000 bytes, written once for the suite and copied
// with verify on, so a run lasts long enough to watch its title.
class WindowTitle : public ::testing::Test {
 protected:
  static constexpr int kFiles = 3;

  static void SetUpTestSuite() {
    const fs::path made = harness::MakePartsTree(kFiles, 200'000'000);
    if (!made.empty()) root_ = new fs::path(made);
  }
  static void TearDownTestSuite() {
    if (root_) fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(root_, nullptr) << "could not write the source files under /tmp";
    fs::remove_all(Dest());
    fs::create_directories(Dest());
  }
  void TearDown() override {
    if (root_) fs::remove_all(Dest());
  }

  static fs::path Dest() { return *root_ / "DEST"; }

  static RunOptions Copy(const std::string& pattern) {
    RunOptions options;
    options.Program = TRAXO_BINARY;
    options.Args = {pattern, Dest().string(), "-V"};
    options.Columns = 80;
    options.Rows = 50;
    options.WorkDir = root_->string();
    return options;
  }

  // Every title has the form, counts up and names the files in their order;
  // no title is sent twice in a row, unless the terminal's own came back
  // in between (`resent`).
  static void ExpectTitlesFollowTheRun(const PtyProcess& p, bool resent = false) {
    const std::vector<std::string>& titles = p.Titles();
    ASSERT_FALSE(titles.empty()) << "no title was set";
    EXPECT_EQ(titles.size(), TitlesSent(p.Output())) << "a title the terminal could not read";
    Title previous{0, ""};
    std::string previousText;
    for (const std::string& text : titles) {
      const std::optional<Title> title = ParseTitle(text);
      ASSERT_TRUE(title) << "a title \"" << text << "\"";
      EXPECT_TRUE(title->File.starts_with(Dos(*root_) + "\\") && title->File.ends_with(".BIN")) << text;
      EXPECT_LE(title->Percent, 100) << text;
      EXPECT_GE(title->Percent, previous.Percent) << text << " after " << previousText;
      EXPECT_GE(title->File, previous.File) << text << " after " << previousText;
      if (!resent) {
        EXPECT_NE(text, previousText) << "sent again unchanged";
      }
      previous = *title;
      previousText = text;
    }
  }

  static fs::path* root_;
};

fs::path* WindowTitle::root_ = nullptr;

// The Total row of the Percentage window in 50 lines: "│Total:▓▓░░ 42%│█".
int ScreenTotalPercent(const PtyProcess& p) {
  static const std::regex percent(R"(Total:[^0-9]*(\d{1,3})%│)");
  std::smatch match;
  const std::string row = p.RowText(48);
  return std::regex_search(row, match, percent) ? std::stoi(match[1]) : -1;
}

TEST_F(WindowTitle, ShowsTheTotalPercentageAndTheFileThenTheOldTitleComesBack) {
  PtyProcess p(Copy("SRC\\*.BIN"));
  ASSERT_TRUE(p.Started()) << p.StartError();
  // Stopped in the middle of the second file, the title tells what the
  // screen tells.
  ASSERT_TRUE(p.WaitFor(
      [&] {
        return p.RowText(4).find("PART2.BIN") != std::string::npos && ScreenTotalPercent(p) >= 40 &&
               !p.Titles().empty();
      },
      60s))
      << p.ScreenText();
  p.Signal(SIGSTOP);
  for (std::uint64_t before = ~0ULL; before != p.BytesReceived();) {
    before = p.BytesReceived();
    p.Pump(200ms);
  }
  ASSERT_TRUE(p.Running()) << "the run ended before it could be stopped";
  const std::optional<Title> shown = ParseTitle(p.Titles().back());
  ASSERT_TRUE(shown) << p.Titles().back();
  EXPECT_NE(p.RowText(4).find("Input File: " + shown->File + " "), std::string::npos)
      << "title " << p.Titles().back() << "\n"
      << p.ScreenText();
  // A frame may go out between a block's count and its bar.
  EXPECT_NEAR(shown->Percent, ScreenTotalPercent(p), 1) << p.Titles().back() << "\n" << p.RowText(48);

  p.Signal(SIGCONT);
  const ExitStatus status = p.WaitExit(60s);
  ASSERT_TRUE(status.Exited && status.Code == 0) << status << "\n" << p.ScreenText();
  ExpectTitlesFollowTheRun(p);
  EXPECT_EQ(TitleEvents(p.Output()), "PTO");
  EXPECT_EQ(p.RowText(24), "TRAXO Finished");
}

TEST_F(WindowTitle, EveryWayOutPutsTheOldTitleBack) {
  // The second file cannot be created: its destination is a directory.
  fs::create_directories(*root_ / "FAILING");
  fs::create_hard_link(*root_ / "SRC" / "PART1.BIN", *root_ / "FAILING" / "PART1.BIN");
  WriteFile(*root_ / "FAILING" / "PART2.BIN", "small");
  struct Case {
    const char* What;
    const char* Pattern;
    std::function<void(PtyProcess&)> Act;  // once a title is shown
    bool Signalled;
    int Code;  // the exit code or the signal
    const char* Events;
  };
  const std::vector<Case> cases = {
      {"Ctrl-C", "SRC\\*.BIN", [](PtyProcess& p) { p.SendKeys("\x03"); }, false, 255, "PTO"},
      {"SIGTERM", "SRC\\*.BIN", [](PtyProcess& p) { p.Signal(SIGTERM); }, true, SIGTERM, "PTO"},
      {"SIGHUP", "SRC\\*.BIN", [](PtyProcess& p) { p.Signal(SIGHUP); }, true, SIGHUP, "PTO"},
      {"a run-time error", "FAILING\\*.BIN", [](PtyProcess&) {}, false, 5, "PTO"},
      // Ctrl-Z gives the shell its title while the program is away; the
      // program's own comes back with it.
      {"Ctrl-Z, then on", "SRC\\*.BIN", [](PtyProcess& p) { p.Signal(SIGTSTP); }, false, 0, "PTOPTO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::create_directories(Dest() / "PART2.BIN");
    if (std::string_view(c.Pattern).starts_with("SRC")) fs::remove(Dest() / "PART2.BIN");
    PtyProcess p(Copy(c.Pattern));
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.WaitFor([&] { return !p.Titles().empty(); })) << p.ScreenText();
    c.Act(p);
    const ExitStatus status = p.WaitExit(60s);
    ASSERT_FALSE(status.TimedOut) << p.ScreenText();
    EXPECT_EQ(status.Signalled, c.Signalled) << status;
    EXPECT_EQ(c.Signalled ? status.Signal : status.Code, c.Code) << status << "\n" << p.ScreenText();
    EXPECT_EQ(TitleEvents(p.Output()), c.Events);
    ExpectTitlesFollowTheRun(p, std::string_view(c.Events) != "PTO");
  }
}

// --- The README's picture ----------------------------------------------------

// The letters of the picture put back on an 80x50 grid from its text
// elements (each holds a run of characters and one x place per character);
// frames and blocks are shapes, so their cells stay blank.
struct Picture {
  std::vector<std::vector<std::string>> Cells;  // [row][column], 1-based
  std::vector<std::vector<std::string>> Colours;

  std::string Letters(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length && c <= 80; ++c) text += Cells[row][c];
    return text;
  }
};

std::vector<std::string> Utf8Characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string Unescaped(std::string text) {
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string_view(entity).size(), c);
    }
  }
  return text;
}

::testing::AssertionResult ReadPicture(const std::string& svg, Picture& picture) {
  picture.Cells.assign(51, std::vector<std::string>(81, " "));
  picture.Colours.assign(51, std::vector<std::string>(81, ""));
  static const std::regex element(R"re(<text x="([0-9 ]+)" y="(\d+)" fill="#([0-9A-F]{6})">([^<]*)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    std::istringstream places(m[1].str());
    const int y = std::stoi(m[2]);
    if ((y - 14) % 18 != 0) return ::testing::AssertionFailure() << "a text off the rows: " << m[0];
    const int row = (y - 14) / 18 + 1;
    for (const std::string& c : Utf8Characters(Unescaped(m[4]))) {
      int x = -1;
      if (!(places >> x) || x % 9 != 0 || row < 1 || row > 50 || x / 9 + 1 > 80) {
        return ::testing::AssertionFailure() << "a character off the grid: " << m[0];
      }
      picture.Cells[row][x / 9 + 1] = c;
      picture.Colours[row][x / 9 + 1] = m[3];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ScreenPicture, IsARealRunDrawnCellForCell) {
  const harness::ScratchDir scratch("tp");
  ASSERT_TRUE(scratch.Made());
  const fs::path svgPath = scratch.Path() / "screen.svg";
  const std::string command = std::string("'") + TRAXO_TEST_BIN_DIR + "/screen_svg' '" + svgPath.string() +
                              "' >/dev/null";
  const int code = std::system(command.c_str());
  const std::string svg = harness::ReadAllFrom(svgPath);
  ASSERT_EQ(code, 0) << command;
  ASSERT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"900\""))
      << svg.substr(0, 200);
  ASSERT_TRUE(svg.ends_with("</svg>\n"));

  Picture picture;
  ASSERT_TRUE(ReadPicture(svg, picture));
  const std::string lightCyan = "55FFFF";
  struct Expected {
    int Column, Row;
    std::string Text;
  };
  const Expected letters[] = {
      {1, 1, "Full-screen file copier"}, {69, 1, "TRAXO v4.2ß"},           {5, 4, "Input File: C:\\TMP\\"},
      {12, 8, "≡Current File≡"},         {52, 8, "≡Disk Status≡"},         {13, 19, "≡Total Files≡"},
      {53, 19, "≡File List≡"},           {11, 30, "≡TRAXO Options≡"},      {53, 36, "≡Copy Speed≡"},
      {8, 39, "≡Destination Drive C:≡"}, {3, 46, "Percentage Completed:"}, {3, 48, "Total:"},
  };
  for (const Expected& e : letters) {
    const int length = static_cast<int>(Utf8Characters(e.Text).size());
    EXPECT_EQ(picture.Letters(e.Row, e.Column, length), e.Text)
        << "at column " << e.Column << ", row " << e.Row;
  }
  EXPECT_EQ(picture.Colours[4][5], lightCyan);
  EXPECT_NE(picture.Letters(4, 5, 60).find("\\FILMS\\TRIP.MP4"), std::string::npos)
      << picture.Letters(4, 5, 60);
  // The screen's cyan, the windows' blue, their light cyan frames.
  EXPECT_NE(svg.find("fill=\"#00AAAA\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#0000AA\""), std::string::npos);
  EXPECT_NE(svg.find("<path stroke=\"#55FFFF\" d=\"M"), std::string::npos);
}

}  // namespace
