#include "screen/text_window.h"

#include <cstring>

#include "platform/terminal/console.h"

namespace {

constexpr char kFullBlock = '\xDB';
constexpr char kLowerHalf = '\xDC';
constexpr char kUpperHalf = '\xDF';

bool OnScreen(int column, int row) {
  return column >= 1 && column <= platform::kScreenColumns && row >= 1 && row <= platform::ScreenRows();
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

char* DecimalDigitsBefore(char* end, std::uint64_t value) {
  // Two digits per division.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (value >= 100) {
    const std::uint64_t pair = value % 100;
    value /= 100;
    end -= 2;
    std::memcpy(end, kPairs + 2 * pair, 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

BoundedString<32> RightAligned(std::int64_t value, int width) {
  constexpr int kRoom = 32;
  // Blanks first (as many as the text holds), the digits after them.
  char text[kRoom + 24];
  char* const end = text + sizeof text;
  // Work on the magnitude as unsigned, so the most negative value has one.
  const std::uint64_t magnitude = value < 0 ? ~static_cast<std::uint64_t>(value) + 1
                                            : static_cast<std::uint64_t>(value);
  char* start = DecimalDigitsBefore(end, magnitude);
  if (value < 0) *--start = '-';
  const int length = static_cast<int>(end - start);
  int blanks = width - length;
  if (blanks > kRoom) blanks = kRoom;
  if (blanks > 0) {
    start -= blanks;
    std::memset(start, ' ', static_cast<std::size_t>(blanks));
  }
  return BoundedString<32>(std::string_view(start, static_cast<std::size_t>(end - start)));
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
  if (value < -99999999 || value > 999999999) return GroupThousands(value, RightAligned(value, 9));
  // The common case straight from the nine-wide text, as the general form
  // above groups it.
  char nine[9];
  std::memset(nine, ' ', sizeof nine);
  const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  char* start = DecimalDigitsBefore(nine + sizeof nine, magnitude);
  if (value < 0) start[-1] = '-';
  char grouped[11];
  std::memcpy(grouped, nine, 3);
  grouped[3] = value >= 1000000 ? '.' : ' ';
  std::memcpy(grouped + 4, nine + 3, 3);
  grouped[7] = value >= 1000 ? '.' : ' ';
  std::memcpy(grouped + 8, nine + 6, 3);
  return BoundedString<32>(std::string_view(grouped, sizeof grouped));
}
