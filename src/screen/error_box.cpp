/*
 * Paints the error box in two layers: DrawWindow lays down the fill and shadow, then bordered text
 * rows go over it from top to bottom. The messages come from ErrorLines, which must be set before
 * the call.
 */
#include "screen/error_box.h"

#include "driver/copy_run.h"
#include "platform/terminal/console.h"
#include "screen/text_window.h"

namespace {

constexpr std::uint8_t kText = 15;
constexpr std::uint8_t kBox = 4;

constexpr auto kTop = Cp437("╒═══════════════════════════════════════════════════════════════════════════╕");
constexpr auto kTitle = Cp437(
    "│         AN ERROR OCCURED BEFORE Kelda's TRAXO COULD EVEN STARTUP:         │");
constexpr auto kBlank = Cp437(
    "│                                                                           │");
constexpr auto kRule = Cp437("│- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -│");
constexpr auto kBottom = Cp437(
    "╘═══════════════════════════════════════════════════════════════════════════╛");
constexpr auto kSide = Cp437("│");

// A line padded with blanks and cut to exactly `width` characters.
BoundedString<80> Fitted(std::string_view line, std::size_t width) {
  // Cutting from position 0 also accepts a shorter or empty line; the padding then keeps the right
  // border in its column.
  BoundedString<80> fitted(line.substr(0, width));
  fitted.PadTo(width);
  return fitted;
}

}  // namespace

void ShowErrorBox(std::uint8_t lines) {
  platform::SetForeground(kText);
  platform::SetBackground(kBox);
  // The height leaves out the top row: 3 lines give 7, so the body ends on row 9, where the bottom
  // border goes.
  DrawWindow(2, 2, 77, static_cast<std::uint8_t>(lines + 4), kBox, 8, 0);

  WriteAt(2, 2, kText, kBox, kTop);
  WriteAt(2, 3, kText, kBox, kTitle);
  WriteAt(2, 4, kText, kBox, kBlank);

  BoundedString<80> row;
  row += kSide;
  row += " >>";
  // 69 characters, two three-character markers and two sides fill the 77 columns.
  row += Fitted(ErrorLines[1], 69);
  row += "<< ";
  row += kSide;
  WriteAt(2, 5, kText, kBox, row);

  WriteAt(2, 6, kText, kBox, kRule);
  // Index 10 is the last in ErrorLines, so a larger count reads no further.
  for (int k = 2; k <= lines && k <= 10; ++k) {
    row = kSide;
    row += ' ';
    row += Fitted(ErrorLines[k], 73);
    row += ' ';
    row += kSide;
    WriteAt(2, static_cast<std::uint8_t>(k + 5), kText, kBox, row);
  }
  WriteAt(2, static_cast<std::uint8_t>(lines + 6), kText, kBox, kBottom);

  platform::SetForeground(11);
  platform::SetBackground(1);
  platform::WriteLine();
}
