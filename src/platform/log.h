// Plain text on standard output: the one line per file that a run whose
// output is not a terminal leaves as its log, and short answers such as the
// version.
#pragma once

#include <string_view>

namespace platform {

// Writes `text` to standard output at once, in one go; false when it could
// not be written whole.
bool WriteStandardOutput(std::string_view text);

// From now on LogLine writes to standard output. The terminal start-up turns
// this on when standard output is not a terminal; until then (and in tests)
// LogLine does nothing.
void EnableLog();
bool LogEnabled();

// `line` and a newline, written at once when the log is on. A reader that
// has gone away turns the log off; the run goes on.
void LogLine(std::string_view line);

}  // namespace platform
