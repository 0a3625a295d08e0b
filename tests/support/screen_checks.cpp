/*
 * Searches the decoded screen for text, row by row or as one stream, and turns a missing run-time
 * report into a readable test failure.
 */
#include "support/screen_checks.h"

#include <cstring>
#include <regex>

namespace harness {

std::string ScreenStream(const PtyProcess& p) {
  std::string text;
  for (int row = 1; row <= p.Rows(); ++row) {
    // Cells keep the blanks at a row's end, which RowText drops; without them words on either side
    // of a wrap would run together.
    for (int column = 1; column <= p.Columns(); ++column) text += ToUtf8(p.Cell(column, row).Char);
  }
  return text;
}

// Text wrapped across two rows is not found here; ScreenStream serves that case.
bool AnyRowContains(const PtyProcess& p, std::string_view text) {
  for (int row = 1; row <= p.Rows(); ++row) {
    if (p.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

::testing::AssertionResult ShowsRuntimeError(const PtyProcess& p, int code, std::string_view operation,
                                             std::string_view tail) {
  std::string escaped;
  for (const char c : tail) {
    if (std::strchr("\\.^$|()[]{}*+?", c)) escaped += '\\';
    escaped += c;
  }
  const std::string doing = operation.empty() ? std::string("[a-z]+") : std::string(operation);
  // Code 5, operation "read" and tail "A.TXT" give "Runtime error 5 at read C:[^ ]*A\.TXT\."; the
  // path part cannot cross a blank.
  const std::regex report("Runtime error " + std::to_string(code) + " at " + doing + " C:[^ ]*" + escaped +
                          "\\.");
  const std::string stream = ScreenStream(p);
  if (std::regex_search(stream, report)) return ::testing::AssertionSuccess();
  // Finds the first report with any code, so the message can show what came instead.
  const std::size_t at = stream.find("Runtime error ");
  return ::testing::AssertionFailure() << "no \"Runtime error " << code << " at "
                                       << (operation.empty() ? std::string_view("...") : operation) << " ..."
                                       << tail << ".\" on the screen; "
                                       << (at == std::string::npos ? std::string("no report at all")
                                                                   : "it shows: " + stream.substr(at, 100))
                                       << "\n"
                                       << p.ScreenText();
}

}  // namespace harness
