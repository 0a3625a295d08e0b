// What a run leaves on standard output when that is not a terminal (a pipe,
// a file, /dev/full, nothing at all): one log line per file and the final
// screen as text, never a control byte, and a log that could not be written
// told on standard error and in the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/traxo_exec.h"

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::Noise;
using harness::WriteAllTo;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the program's standard output goes.
enum class Out { kPipe, kClosed, kFull, kBrokenPipe };

struct Outcome {
  std::string Out;  // what arrived through the pipe (kPipe only)
  std::string Err;
  ExitStatus Status;
};

// Appends what `fd` has to `text`; false at its end.
bool Drain(int fd, std::string& text) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Runs TRAXO in `dir` to its end, standard input from /dev/null, standard
// error into a pipe of its own, standard output as `out` says.
Outcome RunWithOutput(const std::vector<std::string>& args, const fs::path& dir, Out out) {
  Outcome outcome;
  int err[2], pipeOut[2] = {-1, -1};
  if (pipe2(err, O_CLOEXEC) != 0) return outcome;
  if (out == Out::kPipe || out == Out::kBrokenPipe) {
    if (pipe2(pipeOut, O_CLOEXEC) != 0) return outcome;
  }
  // A pipe nobody reads any more: every write to it fails with EPIPE.
  if (out == Out::kBrokenPipe) {
    close(pipeOut[0]);
    pipeOut[0] = -1;
  }
  const int full = out == Out::kFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;

  harness::TraxoExec traxo(args);
  const std::string workDir = dir.string();

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int target = out == Out::kFull ? full : pipeOut[1];
    if (in < 0 || dup2(in, 0) < 0 || dup2(err[1], 2) < 0 || chdir(workDir.c_str()) != 0) _exit(127);
    if (out == Out::kClosed ? close(1) != 0 : dup2(target, 1) < 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    traxo.Exec();
  }
  close(err[1]);
  if (pipeOut[1] >= 0) close(pipeOut[1]);
  if (full >= 0) close(full);

  // Both pipes are read as they fill, so neither can hold the program up.
  std::vector<pollfd> reading{{err[0], POLLIN, 0}};
  if (pipeOut[0] >= 0) reading.push_back({pipeOut[0], POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!reading.empty() && std::chrono::steady_clock::now() < deadline) {
    if (poll(reading.data(), reading.size(), 1000) < 0 && errno != EINTR) break;
    for (std::size_t i = reading.size(); i-- > 0;) {
      if (reading[i].revents == 0) continue;
      std::string& text = reading[i].fd == err[0] ? outcome.Err : outcome.Out;
      if (!Drain(reading[i].fd, text)) {
        close(reading[i].fd);
        reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  outcome.Status.TimedOut = !reading.empty();
  for (const pollfd& p : reading) close(p.fd);
  if (pid < 0) return outcome;
  if (outcome.Status.TimedOut) kill(pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  outcome.Status.Exited = WIFEXITED(raw);
  outcome.Status.Code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.Status.Signalled = WIFSIGNALED(raw);
  outcome.Status.Signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return outcome;
}

// The first control byte in `text` other than the line ends, described; empty
// when there is none.
std::string FirstControlByte(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      const std::size_t from = at < 40 ? 0 : at - 40;
      return "byte " + std::to_string(c) + " at " + std::to_string(at) +
             ", after: " + std::string(text.substr(from, at - from));
    }
  }
  return "";
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

class PlainOutput : public harness::ScratchTree {
 protected:
  // The DOS name of the scratch tree: C:, upper case, backslashes.
  std::string Root() const {
    std::string name = "C:";
    for (const char c : root_.string()) {
      name += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
  }
};

// --- Hostile names ----------------------------------------------------------

// A directory whose name sets the terminal's title and colours, a directory
// whose name holds a line end, a tab and DEL, and a file name with both.
const std::string kSourceDir = "\x1b]0;owned\x07\x1b[31mred";
const std::string kDestDir = "new\nline\tdel\x7f";
const std::string kHostileFile = "x\ny\x1b[2J.txt";
// The same as the screen shows them: upper case, each control character
// its code page glyph (ESC ←, BEL •, LF ◙, TAB ○, DEL ⌂).
const std::string kSourceShown = "\u2190]0;OWNED\u2022\u2190[31MRED";
const std::string kDestShown = "NEW\u25D9LINE\u25CBDEL\u2302";

TEST_F(PlainOutput, HostileNamesReachTheLogAsGlyphsOneLinePerFile) {
  fs::create_directories(Src() / kSourceDir);
  fs::create_directories(Dest() / kDestDir);
  WriteAllTo(Src() / kSourceDir / "A.TXT", "alpha");
  WriteAllTo(Src() / kSourceDir / "B.TXT", Noise(70'000, 2));
  WriteAllTo(Src() / kSourceDir / kHostileFile, "gamma");

  const Outcome run = RunWithOutput({"SRC/" + kSourceDir + "/*.*", "DEST/" + kDestDir, "-V"}, root_,
                                    Out::kPipe);
  ASSERT_TRUE(run.Status.Exited) << run.Status;
  EXPECT_EQ(run.Status.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(FirstControlByte(run.Out), "");
  EXPECT_EQ(run.Err, "");

  const std::string from = Root() + "\\SRC\\" + kSourceShown + "\\";
  const std::string to = Root() + "\\DEST\\" + kDestShown + "\\";
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  EXPECT_EQ(lines[3], "TRAXO Finished");
  const std::set<std::string> logged(lines.begin(), lines.begin() + 3);
  EXPECT_EQ(logged.count(from + "A.TXT -> " + to + "A.TXT copied, verify OK"), 1u) << run.Out;
  EXPECT_EQ(logged.count(from + "B.TXT -> " + to + "B.TXT copied, verify OK"), 1u) << run.Out;
  // The third file goes by the short name the directory search gives it.
  bool hostileLogged = false;
  for (const std::string& line : logged) {
    hostileLogged |= line.starts_with(from) && line.find(" -> " + to) != std::string::npos &&
                     line.ends_with(" copied, verify OK") && !line.starts_with(from + "A.TXT") &&
                     !line.starts_with(from + "B.TXT");
  }
  EXPECT_TRUE(hostileLogged) << run.Out;

  EXPECT_EQ(ReadFile(Dest() / kDestDir / "A.TXT"), "alpha");
  EXPECT_EQ(ReadFile(Dest() / kDestDir / "B.TXT"), Noise(70'000, 2));
  EXPECT_EQ(ReadFile(Dest() / kDestDir / kHostileFile), "gamma");
}

TEST_F(PlainOutput, AFinalScreenThatShowsHostileNamesIsGlyphsToo) {
  fs::create_directories(Src() / kSourceDir);
  fs::create_directories(Dest() / kDestDir / "B.TXT");
  WriteAllTo(Src() / kSourceDir / "A.TXT", "alpha");
  WriteAllTo(Src() / kSourceDir / "B.TXT", "beta");

  // B.TXT cannot be created over a directory: the run ends with its report
  // and the screen as it was, names in the Input/Output Files window.
  const Outcome run = RunWithOutput({"SRC/" + kSourceDir + "/*.TXT", "DEST/" + kDestDir}, root_, Out::kPipe);
  ASSERT_TRUE(run.Status.Exited) << run.Status;
  EXPECT_EQ(run.Status.Code, 5) << run.Out;
  EXPECT_EQ(FirstControlByte(run.Out), "");
  const std::string firstLine = Root() + "\\SRC\\" + kSourceShown + "\\A.TXT -> " + Root() + "\\DEST\\" +
                                kDestShown + "\\A.TXT copied\n";
  ASSERT_TRUE(run.Out.starts_with(firstLine)) << run.Out;
  const std::string screen = run.Out.substr(firstLine.size());
  EXPECT_NE(screen.find(kSourceShown + "\\B.TXT"), std::string::npos) << screen;
  EXPECT_NE(screen.find(kDestShown + "\\B.TXT"), std::string::npos) << screen;
}

// --- A log that cannot be written ---------------------------------------------

TEST_F(PlainOutput, ALogThatCannotBeWrittenEndsWithALineOnStandardErrorAndExit74) {
  WriteAllTo(Src() / "A.TXT", "alpha");
  WriteAllTo(Src() / "B.TXT", Noise(200'000, 7));
  const std::string kPrefix = "TRAXO: could not write the log to standard output: ";
  struct Case {
    const char* What;
    Out Where;
    int Code;
    std::string Err;
  };
  const Case cases[] = {
      {"a pipe read to its end", Out::kPipe, 0, ""},
      {"standard output closed", Out::kClosed, 74, kPrefix + "it is closed\n"},
      {"standard output full", Out::kFull, 74, kPrefix + std::strerror(ENOSPC) + "\n"},
      {"a pipe nobody reads", Out::kBrokenPipe, 74, kPrefix + std::strerror(EPIPE) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    const Outcome run = RunWithOutput({"SRC/*.TXT", "DEST", "-V"}, root_, c.Where);
    ASSERT_TRUE(run.Status.Exited) << run.Status << "\n" << run.Err;
    EXPECT_EQ(run.Status.Code, c.Code) << run.Err;
    EXPECT_EQ(run.Err, c.Err);
    // The run went on to its end, and no line went into a copy in the place
    // of standard output.
    EXPECT_EQ(ReadFile(Dest() / "A.TXT"), "alpha");
    EXPECT_EQ(ReadFile(Dest() / "B.TXT"), Noise(200'000, 7));
  }
}

}  // namespace
