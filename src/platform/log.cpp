#include "platform/log.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"

namespace platform {
namespace {

bool logOn = false;
// Kept between lines, so a line costs no allocation once the longest has
// been seen.
std::string lineBuffer;

}  // namespace

bool WriteStandardOutput(std::string_view text) {
  // A reader that stops reading makes this wait; Ctrl-C is answered meanwhile.
  const BlockingCall blocking;
  while (!text.empty()) {
    const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A descriptor shared with a non-blocking reader: wait until it drains.
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      poll(&p, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

void EnableLog() { logOn = true; }

bool LogEnabled() { return logOn; }

void LogLine(std::string_view line) {
  if (!logOn) return;
  lineBuffer.assign(line);
  lineBuffer += '\n';
  if (!WriteStandardOutput(lineBuffer)) logOn = false;
}

}  // namespace platform
