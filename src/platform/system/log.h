// Plain text on standard output: the one line per file that a run whose
// output is not a terminal leaves as its log, and short answers such as the
// version.
#pragma once

#include <string_view>

namespace platform {

// Writes `text` to standard output at once, in one go; false when it could
// not be written whole.
bool WriteStandardOutput(std::string_view text);
// The same to any descriptor.
bool WriteWhole(int fd, std::string_view text);

// From now on LogLine writes to standard output. The terminal start-up turns
// this on when standard output is not a terminal; until then (and in tests)
// LogLine does nothing. A standard output closed by the caller has been held
// by a stand-in that takes no write (see TerminalStartup), so no file opened
// later can take its number and receive the log.
void EnableLog();
bool LogEnabled();

// `line` (CP437, as the screen holds it) as UTF-8 and a newline, written at
// once when the log is on. A control character shows as its glyph, so a line
// never holds a control byte and a name cannot end it early. A line that
// cannot be written turns the log off and is remembered; the run goes on.
void LogLine(std::string_view line);

// Whether a log line could not be written.
bool LogFailed();
// One line on standard error saying why the log is incomplete.
void ReportLogFailure();

// Tests: the log off and no failure remembered.
void ResetLog();

}  // namespace platform
