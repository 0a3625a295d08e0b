/*
 * Runs a program on a pseudo-terminal and shows tests what a terminal would display. Start puts
 * the child on the slave side; ReadAvailable takes its output from master_, Feed passes it to a
 * libvterm emulator, and Cell and RowText read the result back. No thread reads in the background,
 * so the screen moves on only while a caller pumps or waits. ScreenMatches compares the cells with
 * an expected screen, using the palette functions to decide which colours each depth may send.
 */
#include "support/pty_harness.h"
#include "support/scratch_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {
namespace {

using platform::ColourDepth;

// Indexed by PC colour number, where blue is 1 and red is 4. Entry 6 is brown (AA5500), not the
// dark yellow AAAA00 its bits suggest.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// PC colour order is blue-green-red in its bits, ANSI's red-green-blue.
constexpr int kPcToAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// Swapping the lowest and third bits undoes itself, so both tables hold the same numbers: PC 1
// (blue) becomes ANSI 4, and ANSI 4 becomes PC 1.
constexpr int kAnsiToPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The channel levels of the 6x6x6 cube in the xterm 256-colour palette. The first step is wider
// than the others, so they cannot be computed as multiples.
constexpr std::uint8_t kCubeLevels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

// The squared distance is enough for finding the nearest colour and needs no root. Its largest
// value, 3 * 255 * 255 = 195075, fits an int.
int Distance(Rgb a, Rgb b) {
  const int r = a.R - b.R, g = a.G - b.G, bl = a.B - b.B;
  return r * r + g * g + bl * bl;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Carries on after partial writes until all bytes are out. When the descriptor is full it waits up
// to a second for room, counted afresh at each stall. After false, part of the bytes may already
// have been sent.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Decodes one code point from UTF-8; a broken sequence gives U+FFFD.
char32_t DecodeUtf8(std::string_view text) {
  // An empty text gives 0, which IsBlank counts as blank and ScreenMatches turns into a space.
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return c;
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || text.size() < n) return 0xFFFD;
  // The shift leaves the payload bits of the lead byte. For E2 95 90, n is 3 and the mask 0x0F, so
  // the value goes 0x2, 0x95, 0x2550.
  char32_t value = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (b(i) & 0x3F);
  }
  return value;
}

// The no-break space counts too, since CP437 has one at 0xFF. A blank cell shows no foreground, so
// ScreenMatches skips the foreground and blink of such cells.
bool IsBlank(char32_t c) { return c == U' ' || c == 0 || c == 0xA0; }

std::string AttrText(std::uint8_t attr) {
  char text[64];
  std::snprintf(text, sizeof text, "attr 0x%02X (%d on %d%s)", attr, attr & 15, (attr >> 4) & 7,
                (attr & 0x80) ? ", blinking" : "");
  return text;
}

// The negative codes are those Cell stores: -2 for a colour left at the default, -1 for one sent
// as RGB.
std::string HowColourCame(int index) {
  if (index == -2) return "terminal default";
  if (index == -1) return "RGB";
  return "index " + std::to_string(index);
}

// Whether a colour that arrived as `index` (and shows as `shown`) is one a
// presenter of `depth` may send for PC colour `pc`. 256 colours allow the
// cube or grey entry nearest to VGA, or the base colour of the same name
// (whose shade the user's theme decides).
bool ColourFits(int pc, ColourDepth depth, Rgb shown, int index) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      // The colour must have been sent as RGB; an indexed one fails here even when its shade is
      // the same.
      return index == -1 && shown == VgaColour(pc);
    case ColourDepth::k256:
      // For PC colour 1 this accepts 19, the cube entry 0000AF nearest to 0000AA, and also 4, the
      // base blue.
      return index == ExpectedIndex(pc, ColourDepth::k256) || index == ExpectedIndex(pc, ColourDepth::k16);
    case ColourDepth::k16:
      return index == ExpectedIndex(pc, ColourDepth::k16);
  }
  return false;
}

}  // namespace

std::string ToHex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", colour.R, colour.G, colour.B);
  return text;
}

Rgb VgaColour(int pc) { return kVga[pc & 15]; }

// Covers the 256 palette entries: 16 base colours, the cube from 16, and greys from 232. Index 208
// gives i = 192, levels 5, 2 and 0, so FF8700; the greys run from 8 at index 232 to 238 at 255.
Rgb PaletteColour(int index) {
  if (index < 16) return kVga[kAnsiToPc[index & 15]];
  if (index < 232) {
    const int i = index - 16;
    return {kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

int ExpectedIndex(int pc, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      return -1;
    case ColourDepth::k16:
      return kPcToAnsi[pc & 15];
    case ColourDepth::k256: {
      // The search starts at 16 because a theme may redefine the first sixteen entries. A tie
      // keeps the lower index. PC 7 (AAAAAA) gets 248, the grey A8A8A8 at distance 12, ahead of
      // the cube's AFAFAF at 75.
      int best = 16;
      for (int index = 17; index < 256; ++index) {
        if (Distance(PaletteColour(index), VgaColour(pc)) < Distance(PaletteColour(best), VgaColour(pc))) {
          best = index;
        }
      }
      return best;
    }
  }
  return -1;
}

Rgb ShownColour(int pc, ColourDepth depth) {
  return depth == ColourDepth::kTrueColour ? VgaColour(pc) : PaletteColour(ExpectedIndex(pc, depth));
}

std::vector<std::string> DepthEnvironment(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      return {"TERM=xterm-256color", "COLORTERM=truecolor"};
    case ColourDepth::k256:
      return {"TERM=xterm-256color"};
    case ColourDepth::k16:
      return {"TERM=xterm"};
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  // A run killed at its deadline has both flags set, so it reads "timed out, killed; signal 9"
  // followed by the signal's name.
  if (status.TimedOut) out << "timed out, killed; ";
  if (status.Exited) return out << "exit code " << status.Code;
  if (status.Signalled) return out << "signal " << status.Signal << " (" << strsignal(status.Signal) << ")";
  return out << "not ended";
}

// The reverse of DecodeUtf8: the ranges decide the length, and each byte after the first carries
// six bits. U+2550 becomes E2 95 90.
std::string ToUtf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string DescribeChar(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  // Control characters are given by code alone, because printing them raw would disturb the
  // terminal that shows the test's message.
  if (c < 0x20 || c == 0x7F) return code;
  return "'" + ToUtf8(c) + "' " + code;
}

// ---------------------------------------------------------------------------
// The emulator

struct PtyProcess::Terminal {
  // Vt owns Screen and State, so freeing it releases all three.
  VTerm* Vt = nullptr;
  VTermScreen* Screen = nullptr;
  VTermState* State = nullptr;
  // libvterm keeps a pointer to this table instead of a copy, so it has to live as long as Vt.
  VTermScreenCallbacks Callbacks{};
  ~Terminal() {
    if (Vt) vterm_free(Vt);
  }
};

// Plain static functions, as libvterm's C interface takes them; the `user` pointer brings back the
// PtyProcess they report to.
struct TerminalCallbacks {
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<PtyProcess*>(user)->scrolledRows_;
    return 1;
  }
  static int SetProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<PtyProcess*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
      self->altScreenOn_ = value->boolean != 0;
      // altScreenOn_ follows the current state, while altScreenUsed_ stays set after the program
      // has gone back to the main screen.
      if (value->boolean) self->altScreenUsed_ = true;
    }
    if (prop == VTERM_PROP_TITLE && value->string) self->titles_.emplace_back(value->string);
    return 1;
  }
  // Answers the terminal gives (cursor position reports, device attributes)
  // go back to the program as a real terminal's would.
  static void Reply(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<PtyProcess*>(user);
    // Runs inside vterm_input_write, so a reply leaves while Feed is still working through the
    // output that asked for it.
    if (self->master_ >= 0 && !self->masterClosed_) WriteAll(self->master_, std::string_view(bytes, length));
  }
};

PtyProcess::PtyProcess(RunOptions options) : options_(std::move(options)) {
  terminal_ = std::make_unique<Terminal>();
  terminal_->Vt = vterm_new(options_.Rows, options_.Columns);
  vterm_set_utf8(terminal_->Vt, 1);
  terminal_->State = vterm_obtain_state(terminal_->Vt);
  terminal_->Screen = vterm_obtain_screen(terminal_->Vt);
  terminal_->Callbacks.settermprop = &TerminalCallbacks::SetProp;
  terminal_->Callbacks.sb_pushline = &TerminalCallbacks::PushLine;
  // libvterm stores `this` for the callbacks here and below, so the object must stay at the same
  // address for its whole life.
  vterm_screen_set_callbacks(terminal_->Screen, &terminal_->Callbacks, this);
  vterm_output_set_callback(terminal_->Vt, &TerminalCallbacks::Reply, this);
  // Without this libvterm ignores a switch to the alternate screen, and the program would draw
  // over the main one.
  vterm_screen_enable_altscreen(terminal_->Screen, 1);
  vterm_screen_reset(terminal_->Screen, 1);
  Start();
}

PtyProcess::~PtyProcess() {
  if (Running()) Kill();
  // Something the child started may outlive it and still hold the pty.
  if (pid_ > 0 && master_ >= 0 && !masterClosed_) kill(-pid_, SIGKILL);
  if (master_ >= 0) close(master_);
  if (stdinPipe_ >= 0) close(stdinPipe_);
}

namespace {

// The copies made by this process, removed when it ends; not by a child that
// a death test forked and that ends through exit().
class ProgramCopies {
 public:
  ~ProgramCopies() {
    // A forked child inherits this object with dir_ filled in. Comparing process numbers keeps it
    // from deleting copies its parent still runs.
    if (dir_.empty() || getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Copies a program once and hands out the same copy afterwards. If any step fails, the caller
  // gets the original path back, so the start is still tried with that.
  std::string For(const std::string& program) {
    namespace fs = std::filesystem;
    for (const auto& [original, copy] : copies_)
      if (original == program) return copy;
    if (dir_.empty() && !MakeDirectory()) return program;
    constexpr fs::perms kAnyoneRuns = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;
    // The running number keeps apart programs that share a file name but come from different
    // directories.
    const std::string name = std::to_string(copies_.size()) + "-" + fs::path(program).filename().string();
    const fs::path copy = dir_ / name;
    std::error_code error;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(copy, kAnyoneRuns, error);
    if (error) return program;
    copies_.emplace_back(program, copy.string());
    return copy.string();
  }

 private:
  bool MakeDirectory() {
    for (const char* base : {"/tmp", "/var/tmp", "/dev/shm"}) {
      struct statvfs fs {};
      // A file system mounted noexec would take the copy but refuse to run it, so the next place
      // is tried.
      if (statvfs(base, &fs) != 0 || (fs.f_flag & ST_NOEXEC) != 0) continue;
      const std::filesystem::path made = MakeScratchDir("traxo-bin.", base);
      if (made.empty()) continue;
      // Another user needs search permission on the directory to reach the copy inside it.
      if (chmod(made.c_str(), 0755) != 0) {
        rmdir(made.c_str());
        continue;
      }
      dir_ = made;
      owner_ = getpid();
      return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  pid_t owner_ = -1;
  std::vector<std::pair<std::string, std::string>> copies_;
};

}  // namespace

std::string ProgramForAnyUser(const std::string& program) {
  // One object serves the whole process: it is made at the first call, and its destructor removes
  // the copies at normal exit.
  static ProgramCopies copies;
  return copies.For(program);
}

// Opens the pty, prepares standard input, forks, and waits until the child has either executed the
// program or reported why it could not. Failures are left in startError_ rather than thrown.
void PtyProcess::Start() {
  std::vector<std::string> environment = options_.Environment;
  // An environment given by the caller replaces the defaults as a whole, including TERM and
  // COLORTERM, so options_.Depth then sets nothing.
  if (environment.empty()) {
    const char* home = std::getenv("HOME");
    environment = {"PATH=/usr/local/bin:/usr/bin:/bin", std::string("HOME=") + (home ? home : "/"),
                   "LANG=C.UTF-8"};
    for (std::string& entry : DepthEnvironment(options_.Depth)) environment.push_back(std::move(entry));
  }
  const std::string program = options_.Uid >= 0 ? ProgramForAnyUser(options_.Program) : options_.Program;
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), options_.Args.begin(), options_.Args.end());
  // Everything the child needs is built before the fork; after it only
  // async-signal-safe calls run.
  std::vector<char*> argv, envp;
  // The pointers refer to the strings of `arguments` and `environment`, which must not change or
  // go away before the exec.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.Rows);
  size.ws_col = static_cast<unsigned short>(options_.Columns);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    startError_ = Errno("openpty");
    master_ = -1;
    return;
  }
  // The started program must not inherit the master side: while it held a copy, closing ours would
  // not hang up its terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  SetNonBlocking(master_);

  int stdinFd = slave;
  int pipeEnds[2] = {-1, -1};
  if (options_.Stdin == StdinFrom::kPipe) {
    // Close-on-exec matters for the write end. If the program inherited it, it would keep its own
    // input open and see no end of file after CloseStdin. The dup2 onto descriptor 0 clears the
    // flag for the read end.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
      startError_ = Errno("pipe");
      close(slave);
      return;
    }
    stdinFd = pipeEnds[0];
    stdinPipe_ = pipeEnds[1];
  } else if (options_.Stdin == StdinFrom::kFile || options_.Stdin == StdinFrom::kNull) {
    const char* path = options_.Stdin == StdinFrom::kFile ? options_.StdinPath.c_str() : "/dev/null";
    stdinFd = open(path, O_RDONLY | O_CLOEXEC);
    if (stdinFd < 0) {
      startError_ = Errno(path);
      close(slave);
      return;
    }
  }

  // This pipe tells whether the exec worked. Success closes the child's write end through
  // O_CLOEXEC and the parent reads end of file; a failure sends the errno value first.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    startError_ = Errno("pipe");
    close(slave);
    return;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    startError_ = Errno("fork");
    close(slave);
    close(report[0]);
    close(report[1]);
    return;
  }
  if (pid == 0) {
    // The child: its own session with the pty as controlling terminal.
    auto fail = [&](int error) {
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    };
    // The new session must come before TIOCSCTTY, which needs a session leader without a
    // controlling terminal. It also makes the child leader of a process group, on which Kill
    // relies.
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
    if (dup2(stdinFd, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) fail(errno);
    // Ignored signals and the blocked mask survive an exec, so what the test runner set would
    // otherwise change how the program reacts. The calls for SIGKILL and SIGSTOP simply fail.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options_.WorkDir.empty() && chdir(options_.WorkDir.c_str()) != 0) fail(errno);
    if (options_.Gid >= 0 || options_.Uid >= 0) {
      // Supplementary groups go first, then the group, then the user: once setuid has given up
      // root, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0) fail(errno);
      if (options_.Gid >= 0 && setgid(static_cast<gid_t>(options_.Gid)) != 0) fail(errno);
      if (options_.Uid >= 0 && setuid(static_cast<uid_t>(options_.Uid)) != 0) fail(errno);
    }
    // Descriptors the test process holds are not the child's business.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A name without a slash is looked up in the PATH of this process, not in the one handed over
    // in envp.
    execvpe(argv[0], argv.data(), envp.data());
    fail(errno);
  }

  pid_ = pid;
  // While the parent held the slave side, reading the master could not report that the child's
  // side is closed.
  close(slave);
  if (stdinFd != slave) close(stdinFd);
  // The parent's copy of the write end has to go as well, or the read below would wait forever
  // after a successful exec.
  close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    // The child's error number is put into errno because Errno takes its text from there.
    errno = error;
    startError_ = Errno(("starting " + options_.Program).c_str());
    // The child is already on its way out through _exit, so the blocking wait is short. Setting
    // pid_ to -1 then leaves no process for later calls to signal.
    TryReap(true);
    pid_ = -1;
  }
}

// How many bytes at the end of `text` start a UTF-8 sequence that is not yet
// complete.
std::size_t IncompleteUtf8Tail(std::string_view text) {
  // Looks back at most three bytes, the most an unfinished sequence can have. A text ending in E2
  // 95 meets a continuation byte, then a lead byte of length 3 at distance 2, and returns 2. With
  // the final 90 present the distance is 3 and the result 0.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

void PtyProcess::Feed(const char* bytes, std::size_t length) {
  bytesReceived_ += length;
  // output_ keeps the raw bytes at once, while the emulator may lag behind by the up to three
  // bytes held in pending_.
  output_.append(bytes, length);
  // libvterm 0.1.4 turns a UTF-8 character split between two writes into
  // U+FFFD, so a character cut by the read boundary waits for its rest.
  pending_.append(bytes, length);
  const std::size_t hold = IncompleteUtf8Tail(pending_);
  vterm_input_write(terminal_->Vt, pending_.data(), pending_.size() - hold);
  pending_.erase(0, pending_.size() - hold);
}

void PtyProcess::ReadAvailable() {
  if (master_ < 0 || masterClosed_) return;
  char buffer[65536];
  // Empties the pty until read reports EAGAIN, which works because Start made the master
  // non-blocking.
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // EIO (or end of file): nobody holds the pty's other side any more.
      masterClosed_ = true;
      // The rest of a cut character can no longer arrive, so the held bytes go to the emulator as
      // they are.
      if (!pending_.empty()) vterm_input_write(terminal_->Vt, pending_.data(), pending_.size());
      pending_.clear();
      return;
    }
  }
}

// Waits up to `wait` for output to begin, then takes all that is there and checks for the child's
// end without blocking.
void PtyProcess::Pump(Millis wait) {
  if (master_ >= 0 && !masterClosed_) {
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(wait.count()));
  }
  ReadAvailable();
  TryReap(false);
}

// Returns whether the child has been collected, now or earlier. The check of reaped_ comes first
// because its process number may be given to another process after the wait.
bool PtyProcess::TryReap(bool block) {
  if (pid_ <= 0 || reaped_) return reaped_;
  int status = 0;
  rusage usage{};
  pid_t done;
  do {
    // wait4 also returns the processor time used, which /proc no longer offers once the child is
    // collected; CpuSeconds answers from cpuAtExit_ after that.
    done = wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  reaped_ = true;
  cpuAtExit_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED(status)) {
    status_.Exited = true;
    status_.Code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    status_.Signalled = true;
    status_.Signal = WTERMSIG(status);
  }
  return true;
}

void PtyProcess::Kill() {
  if (!Running()) return;
  // The child leads its own process group; whatever it started goes too.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  // Blocking is fine here, as a process cannot catch or ignore SIGKILL.
  TryReap(true);
}

// The condition is tested before the time, so a timeout of zero still gives it one chance on the
// output already available.
bool PtyProcess::WaitFor(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ReadAvailable();
    if (done()) return true;
    TryReap(false);
    // With the child gone and the pty closed no further output can come, so the answer is final
    // and the deadline need not be awaited.
    if (reaped_ && (masterClosed_ || master_ < 0)) {
      ReadAvailable();
      return done();
    }
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left <= Millis(0)) return false;
    // The child's end may not wake poll while something else holds the pty, so the wait is cut
    // into slices of 20 ms with a check between them.
    Pump(std::min(left, Millis(20)));
  }
}

bool PtyProcess::WaitForText(int row, std::string_view text, Millis timeout) {
  return WaitFor([&] { return RowText(row).find(text) != std::string::npos; }, timeout);
}

ExitStatus PtyProcess::WaitExit(Millis timeout) {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!TryReap(false)) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left <= Millis(0)) {
      Kill();
      // Set after Kill, which fills in the signal, so the caller sees both the timeout and how the
      // process ended.
      status_.TimedOut = true;
      break;
    }
    Pump(std::min(left, Millis(20)));
  }
  // Drain: the pty hands out what the child wrote before it ended, then EIO.
  // A grandchild that keeps the pty open gets a short grace, not forever.
  const auto drainDeadline = std::chrono::steady_clock::now() + 2s;
  while (master_ >= 0 && !masterClosed_ && std::chrono::steady_clock::now() < drainDeadline) {
    const std::uint64_t before = bytesReceived_;
    Pump(Millis(50));
    if (bytesReceived_ == before && !masterClosed_) {
      pollfd p{master_, POLLIN, 0};
      // A quiet 50 ms followed by an empty poll ends the drain early; the full two seconds pass
      // only while output keeps coming.
      if (poll(&p, 1, 0) <= 0) break;
    }
  }
  return status_;
}

void PtyProcess::SendKeys(std::string_view bytes) {
  if (master_ >= 0 && !masterClosed_) WriteAll(master_, bytes);
}

void PtyProcess::WriteStdin(std::string_view bytes) {
  if (stdinPipe_ >= 0) WriteAll(stdinPipe_, bytes);
}

void PtyProcess::CloseStdin() {
  if (stdinPipe_ >= 0) close(stdinPipe_);
  // The value -1 turns later writes, a second close and the destructor's close into no-ops, so a
  // reused descriptor number is not touched.
  stdinPipe_ = -1;
}

void PtyProcess::Signal(int signal) {
  if (Running()) kill(pid_, signal);
}

void PtyProcess::Resize(int columns, int rows) {
  // RowText and ScreenText take their bounds from options_, so these have to follow the new size
  // along with the emulator and the pty.
  options_.Columns = columns;
  options_.Rows = rows;
  vterm_set_size(terminal_->Vt, rows, columns);
  if (master_ >= 0) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The kernel sends SIGWINCH to the terminal's foreground process group when the size changes,
    // so no signal has to be sent by hand.
    ioctl(master_, TIOCSWINSZ, &size);
  }
}

TermCell PtyProcess::Cell(int column, int row) const {
  TermCell out;
  VTermScreenCell cell{};
  // Callers count columns and rows from 1, libvterm from 0 with the row first. A position outside
  // the screen returns the default TermCell.
  VTermPos pos{row - 1, column - 1};
  if (!vterm_screen_get_cell(terminal_->Screen, pos, &cell)) return out;
  out.Char = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  out.Blink = cell.attrs.blink != 0;
  auto decode = [&](const VTermColor& colour, bool foreground, int& index) -> Rgb {
    // The default flag is tested first because such a colour also carries an RGB or index value,
    // which would otherwise be reported as if the program had sent it.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
      index = -2;
      return foreground ? options_.DefaultFg : options_.DefaultBg;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
      index = colour.indexed.idx;
      return PaletteColour(index);
    }
    index = -1;
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
  };
  out.Fg = decode(cell.fg, true, out.FgIndex);
  out.Bg = decode(cell.bg, false, out.BgIndex);
  // libvterm keeps reverse video as an attribute beside the unswapped colours. Swapping here gives
  // what is seen, and the indices move too, so a reversed default foreground arrives as a
  // background with -2.
  if (cell.attrs.reverse) {
    std::swap(out.Fg, out.Bg);
    std::swap(out.FgIndex, out.BgIndex);
  }
  return out;
}

std::string PtyProcess::RowText(int row) const {
  std::string text;
  std::size_t kept = 0;
  for (int column = 1; column <= options_.Columns; ++column) {
    const char32_t c = Cell(column, row).Char;
    if (c == static_cast<char32_t>(-1)) continue;  // right half of a wide character
    text += ToUtf8(c);
    // `kept` marks the end of the last character that is not a space; the resize drops trailing
    // spaces but leaves those in between.
    if (c != U' ') kept = text.size();
  }
  text.resize(kept);
  return text;
}

int PtyProcess::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(terminal_->State, &pos);
  return pos.col + 1;
}

int PtyProcess::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(terminal_->State, &pos);
  return pos.row + 1;
}

double PtyProcess::CpuSeconds() const {
  if (reaped_) return cpuAtExit_;
  if (pid_ <= 0) return 0;
  std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses; the fields follow the
  // last ')': state is field 3, utime 14 and stime 15.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  // The kernel counts in clock ticks: at 100 per second, 180 user and 70 system ticks make 2.5
  // seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string PtyProcess::ScreenText() const {
  std::string text;
  for (int row = 1; row <= options_.Rows; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    text += number + RowText(row) + "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Expected screens

bool ParseScreenDump(std::string_view text, ExpectedScreen& screen) {
  std::istringstream in{std::string(text)};
  std::string word;
  // The header is the word "screen", the row count and the cursor's column and row, separated by
  // blanks.
  if (!(in >> word >> screen.Rows >> screen.CursorColumn >> screen.CursorRow) || word != "screen")
    return false;
  // Checked before the cells are allocated, so a wild row count cannot ask for a huge buffer.
  if (screen.Rows < 1 || screen.Rows > platform::kMaxScreenRows) return false;
  screen.Cells.assign(static_cast<std::size_t>(screen.Rows) * platform::kScreenColumns, {});
  std::size_t index = 0;
  std::string row;
  while (index < screen.Cells.size() && in >> row) {
    if (row.size() != 4 * platform::kScreenColumns) return false;
    for (std::size_t i = 0; i < row.size(); i += 4) {
      const unsigned long value = std::stoul(row.substr(i, 4), nullptr, 16);
      // Four hex digits make a cell, character first: 411F is 0x41, the letter A, with attribute
      // 0x1F, colour 15 on colour 1.
      screen.Cells[index++] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    }
  }
  // A dump with too few rows fails here, while text after the last expected row is not looked at.
  return index == screen.Cells.size();
}

bool ReadScreenDump(const std::string& path, ExpectedScreen& screen) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseScreenDump(text, screen);
}

::testing::AssertionResult ScreenMatches(const PtyProcess& terminal, const ExpectedScreen& expected,
                                         ColourDepth depth, bool blankBelow) {
  // Only the area both screens share is compared, so a terminal smaller than the expected screen
  // is judged by the part it shows.
  const int rows = std::min(expected.Rows, terminal.Rows());
  const int columns = std::min(platform::kScreenColumns, terminal.Columns());
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const platform::Cell& want = expected.At(column, row);
      const TermCell got = terminal.Cell(column, row);
      char32_t wantChar = DecodeUtf8(platform::Cp437ToUtf8(want.Char));
      if (wantChar == 0) wantChar = U' ';
      const bool blank = IsBlank(wantChar);
      // The background has three bits, as the top bit means blinking: 0x9E is colour 14 on colour
      // 1, blinking.
      const int fg = want.Attr & 15, bg = (want.Attr >> 4) & 7;
      const bool blink = (want.Attr & 0x80) != 0;
      // Names the first property that differs, in the order character, background, foreground,
      // blinking. The background is checked on blanks too, since it is what they show.
      std::string fault;
      if (got.Char != wantChar) {
        fault = "character";
      } else if (!ColourFits(bg, depth, got.Bg, got.BgIndex)) {
        fault = "background";
      } else if (!blank && !ColourFits(fg, depth, got.Fg, got.FgIndex)) {
        fault = "foreground";
      } else if (!blank && got.Blink != blink) {
        fault = "blinking";
      }
      if (fault.empty()) continue;
      char cp437[8];
      std::snprintf(cp437, sizeof cp437, "0x%02X", want.Char);
      std::string wantIndex;
      if (depth != ColourDepth::kTrueColour) {
        wantIndex = " (index " + std::to_string(ExpectedIndex(fg, depth)) + ")";
      }
      return ::testing::AssertionFailure()
             << "first differing cell: column " << column << ", row " << row << " (" << fault << ")\n"
             << "  expected " << DescribeChar(wantChar) << " [CP437 " << cp437 << ", " << AttrText(want.Attr)
             << "] fg " << ToHex(ShownColour(fg, depth)) << wantIndex << " bg "
             << ToHex(ShownColour(bg, depth)) << " blink " << blink << "\n"
             << "  terminal " << DescribeChar(got.Char) << " fg " << ToHex(got.Fg) << " ("
             << HowColourCame(got.FgIndex) << ") bg " << ToHex(got.Bg) << " (" << HowColourCame(got.BgIndex)
             << ") blink " << got.Blink << "\n"
             << "terminal screen:\n"
             << terminal.ScreenText();
    }
  }
  // Looks at characters only, not colours, in the area outside the expected screen: first the
  // columns to its right, then the rows below. With 25 rows expected on a 30-row terminal, rows 26
  // to 30 must be empty.
  if (blankBelow) {
    for (int row = 1; row <= rows; ++row) {
      for (int column = platform::kScreenColumns + 1; column <= terminal.Columns(); ++column) {
        const char32_t c = terminal.Cell(column, row).Char;
        if (c != U' ') {
          return ::testing::AssertionFailure() << "column " << column << ", row " << row
                                               << " lies right of the screen but shows " << DescribeChar(c);
        }
      }
    }
    for (int row = expected.Rows + 1; row <= terminal.Rows(); ++row) {
      const std::string text = terminal.RowText(row);
      if (!text.empty()) {
        return ::testing::AssertionFailure() << "row " << row << " lies below the " << expected.Rows
                                             << "-row screen but shows \"" << text << "\"";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace harness
