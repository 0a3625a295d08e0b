#include "screen/text_window.h"

#include <cstring>

#include "platform/console.h"

namespace {

constexpr char kFullBlock = '\xDB';
constexpr char kLowerHalf = '\xDC';
constexpr char kUpperHalf = '\xDF';

bool OnScreen(int column, int row) {
  return column >= 1 && column <= platform::kScreenColumns && row >= 1 &&
         row <= platform::ScreenRows();
}

// The console ignores a cursor move off the screen and would then write at the
// old cursor, so rows below the last screen row are left out.
void WriteRun(int column, int row, char glyph, int count) {
  if (!OnScreen(column, row)) return;
  platform::GotoXY(column, row);
  if (count <= 0) return;
  char cells[256];
  std::memset(cells, glyph, static_cast<std::size_t>(count));
  platform::Write(std::string_view(cells, static_cast<std::size_t>(count)));
}

}  // namespace

void DrawWindow(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t height,
                std::uint8_t fill, std::uint8_t shadow, std::uint8_t backdrop) {
  const int x = column, y = row, w = width;
  platform::SetBackground(backdrop);

  platform::SetForeground(fill);
  WriteRun(x, y, kFullBlock, w);
  platform::SetForeground(shadow);
  if (OnScreen(x, y)) platform::Write(std::string_view(&kLowerHalf, 1));

  // The body always has at least one row below the top row.
  const int last = height < 1 ? 1 : height;
  for (int r = 1; r <= last; ++r) {
    if (!OnScreen(x, y + r)) continue;
    platform::SetForeground(fill);
    WriteRun(x, y + r, kFullBlock, w);
    platform::SetForeground(shadow);
    platform::Write(std::string_view(&kFullBlock, 1));
  }

  platform::SetForeground(shadow);
  WriteRun(x + 1, y + last + 1, kUpperHalf, w);
}

void WriteAt(std::uint8_t column, std::uint8_t row, std::uint8_t foreground,
             std::uint8_t background, std::string_view text) {
  if (!OnScreen(column, row)) return;
  const std::uint8_t kept = platform::TextAttr();
  platform::GotoXY(column, row);
  platform::SetForeground(foreground);
  platform::SetBackground(background);
  platform::Write(text);
  platform::SetTextAttr(kept);
}

BoundedString<32> RightAligned(std::int64_t value, int width) {
  char digits[24];
  int start = sizeof digits;
  // Work on the magnitude as unsigned, so the most negative value has one.
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  do {
    digits[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--start] = '-';

  BoundedString<32> text;
  const int length = static_cast<int>(sizeof digits) - start;
  for (int i = length; i < width; ++i) text.Append(' ');
  text.Append(std::string_view(digits + start, static_cast<std::size_t>(length)));
  return text;
}

// A value whose nine-wide text is nine characters (-99999999 to 999999999) is
// grouped from that text: characters 1-3, a mark, 4-6, a mark, 7-9, where a
// mark is "." when the value is at least 1000000 (first) or 1000 (second) and a
// blank otherwise, so negative values get blanks. A larger value is divided by
// 1024, truncating, until its text fits eight characters (-9999999 to
// 99999999); that text is grouped the same way as 2, mark, 3, mark, 3
// characters and followed by its unit: K for one division, M for two, G for
// three (T for four, beyond any disk). Both forms are eleven characters.
BoundedString<32> GroupThousands(std::int64_t value, std::string_view digits) {
  auto piece = [](std::string_view text, long start, long count) {
    return BoundedString<32>::Substring(text, start, count);
  };
  BoundedString<32> grouped;
  if (value >= -99999999 && value <= 999999999) {
    grouped += piece(digits, 1, 3);
    grouped += value >= 1000000 ? '.' : ' ';
    grouped += piece(digits, 4, 3);
    grouped += value >= 1000 ? '.' : ' ';
    grouped += piece(digits, 7, 3);
    return grouped;
  }

  static constexpr char kUnits[] = "KMGT";
  int unit = 0;
  std::int64_t scaled = value / 1024;
  while ((scaled > 99999999 || scaled < -9999999) && unit < 3) {
    scaled /= 1024;
    ++unit;
  }
  const BoundedString<32> eight = RightAligned(scaled, 8);
  grouped += piece(eight, 1, 2);
  grouped += scaled >= 1000000 ? '.' : ' ';
  grouped += piece(eight, 3, 3);
  grouped += scaled >= 1000 ? '.' : ' ';
  grouped += piece(eight, 6, 3);
  grouped += kUnits[unit];
  return grouped;
}

BoundedString<32> GroupThousands(std::int64_t value) {
  return GroupThousands(value, RightAligned(value, 9));
}
