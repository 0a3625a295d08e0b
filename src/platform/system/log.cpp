#include "platform/system/log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/terminal/code_page.h"
#include "platform/terminal/console.h"

namespace platform {
namespace {

bool logOn = false;
// The errno of the write that failed; 0 while every line got out.
int logFailure = 0;
// Kept between lines, so a line costs no allocation once the longest has
// been seen.
std::string lineBuffer;

// 0 when `text` went out whole, else the errno of the write that failed.
int WriteAll(int fd, std::string_view text) {
  // A reader that stops reading makes this wait; Ctrl-C is answered meanwhile.
  const BlockingCall blocking;
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A descriptor shared with a non-blocking reader: wait until it drains.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) { return WriteAll(STDOUT_FILENO, text) == 0; }

bool WriteWhole(int fd, std::string_view text) { return WriteAll(fd, text) == 0; }

void EnableLog() { logOn = true; }

bool LogEnabled() { return logOn; }

void LogLine(std::string_view line) {
  if (!logOn) return;
  lineBuffer.clear();
  AppendCp437AsUtf8(lineBuffer, line);
  lineBuffer += '\n';
  const int failure = WriteAll(STDOUT_FILENO, lineBuffer);
  if (failure != 0) {
    logFailure = failure;
    logOn = false;
  }
}

bool LogFailed() { return logFailure != 0; }

void ReportLogFailure() {
  if (logFailure == 0) return;
  std::string message = "TRAXO: could not write the log to standard output: ";
  message += logFailure == EBADF ? "it is closed" : std::strerror(logFailure);
  message += '\n';
  WriteAll(STDERR_FILENO, message);
}

void ResetLog() {
  logOn = false;
  logFailure = 0;
}

}  // namespace platform
