#include "screen/text_window.h"

#include <algorithm>
#include <cstring>

#include "platform/terminal/console.h"
#include "screen/cp437.h"

namespace {

constexpr char kFullBlock = Cp437Char(U'█');
constexpr char kLowerHalf = Cp437Char(U'▄');
constexpr char kUpperHalf = Cp437Char(U'▀');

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

// The decimal digits of `value`, placed so that they end just before `end`
// (at most 20 characters); gives the place of the first. Two digits per
// division, in 32 bits while the value fits them (the byte counts of one
// block to the next), where a division by a constant is cheaper.
template <typename Unsigned>
char* DigitsBefore(char* end, Unsigned value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (value >= 100) {
    const Unsigned pair = value % 100;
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

char* DecimalDigitsBefore(char* end, std::uint64_t value) {
  if (value <= UINT32_MAX) return DigitsBefore(end, static_cast<std::uint32_t>(value));
  return DigitsBefore(end, value);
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

std::size_t number_text::RightAlignedOther(char* out, std::int64_t value, int width) {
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
  const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(end - start), kRoom);
  std::memcpy(out, start, kept);
  return kept;
}

BoundedString<32> RightAligned(std::int64_t value, int width) {
  char text[32];
  return BoundedString<32>(std::string_view(text, RightAlignedInto(text, value, width)));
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

std::size_t number_text::GroupThousandsOther(char* out, std::int64_t value) {
  if (value < -99999999 || value > 999999999) {
    const BoundedString<32> grouped = GroupThousands(value, RightAligned(value, 9));
    std::memcpy(out, grouped.View().data(), grouped.Length());
    return grouped.Length();
  }
  // The negative values of nine characters straight from their nine-wide
  // text, as the general form above groups it.
  char nine[9];
  std::memset(nine, ' ', sizeof nine);
  const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  char* start = DecimalDigitsBefore(nine + sizeof nine, magnitude);
  if (value < 0) start[-1] = '-';
  std::memcpy(out, nine, 3);
  out[3] = value >= 1000000 ? '.' : ' ';
  std::memcpy(out + 4, nine + 3, 3);
  out[7] = value >= 1000 ? '.' : ' ';
  std::memcpy(out + 8, nine + 6, 3);
  return 11;
}

BoundedString<32> GroupThousands(std::int64_t value) {
  char grouped[32];
  return BoundedString<32>(std::string_view(grouped, GroupThousandsInto(grouped, value)));
}
