#include "support/terminal_checks.h"

#include <dirent.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

namespace harness {

// A pty master reports the modes of its terminal side, so the test can see
// whether the program put the line back as it found it. The harness keeps
// its master to itself; it is the one pty master this process holds.

std::optional<int> HeldPtyMaster() {
  std::optional<int> found;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
    char target[256];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string_view name(target);
    if (name == "/dev/ptmx" || name == "/dev/pts/ptmx") {
      found = std::atoi(entry->d_name);
      ++count;
    }
  }
  closedir(dir);
  if (count != 1) return std::nullopt;
  return found;
}

std::optional<termios> PtyModes() {
  const std::optional<int> master = HeldPtyMaster();
  termios modes{};
  if (!master || tcgetattr(*master, &modes) != 0) return std::nullopt;
  return modes;
}

// The modes every new pty starts with, which the harness gives the program.
termios FreshPtyModes() {
  int master = -1, slave = -1;
  termios modes{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &modes);
    close(slave);
    close(master);
  }
  return modes;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
         a.c_cc[VINTR] == b.c_cc[VINTR];
}

// Whether `on` was sent, and after the last `off`.
bool LastIs(const std::string& output, std::string_view on, std::string_view off) {
  const std::size_t a = output.rfind(on), b = output.rfind(off);
  if (a == std::string::npos) return false;
  return b == std::string::npos || a > b;
}

// The last colour sequence the program sent, e.g. "\x1b[0m".
std::string LastSgr(const std::string& output) {
  for (std::size_t at = output.rfind("\x1b["); at != std::string::npos;
       at = at == 0 ? std::string::npos : output.rfind("\x1b[", at - 1)) {
    std::size_t end = at + 2;
    while (end < output.size() && (std::isdigit(static_cast<unsigned char>(output[end])) ||
                                   output[end] == ';' || output[end] == ':')) {
      ++end;
    }
    if (end < output.size() && output[end] == 'm') return output.substr(at, end - at + 1);
  }
  return {};
}

// After the program has ended: the line modes are the fresh pty's again,
// the cursor is shown, lines wrap again, and the colours are reset.
void ExpectTerminalGivenBack(const PtyProcess& p, const termios& fresh) {
  const std::optional<termios> now = PtyModes();
  ASSERT_TRUE(now.has_value()) << "the pty's modes cannot be read";
  EXPECT_TRUE(SameModes(*now, fresh))
      << "line modes after the end: lflag " << std::oct << now->c_lflag << " iflag " << now->c_iflag
      << ", as found: lflag " << fresh.c_lflag << " iflag " << fresh.c_iflag << std::dec;
  const std::string& out = p.Output();
  EXPECT_TRUE(LastIs(out, "\x1b[?25h", "\x1b[?25l")) << "the cursor is left hidden";
  EXPECT_TRUE(LastIs(out, "\x1b[?7h", "\x1b[?7l")) << "line wrapping is left off";
  const std::string sgr = LastSgr(out);
  EXPECT_TRUE(sgr == "\x1b[0m" || sgr == "\x1b[m")
      << "colours left on: the last SGR is " << (sgr.empty() ? std::string("none") : "ESC" + sgr.substr(1));
}

}  // namespace harness
