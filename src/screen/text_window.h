// Solid windows with shadows, text at a position, and number formatting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/base/bounded_string.h"
#include "platform/terminal/console.h"

void DrawWindow(std::uint8_t column, std::uint8_t row, std::uint8_t width, std::uint8_t height,
                std::uint8_t fill, std::uint8_t shadow, std::uint8_t backdrop);
// Text at a position in its colours; the current colours stay. A position
// off the screen writes nothing (the console would write at the cursor).
// Inline: the windows make some sixty of these per copied block.
inline void WriteAt(std::uint8_t column, std::uint8_t row, std::uint8_t foreground, std::uint8_t background,
                    std::string_view text) {
  platform::PutText(column, row, platform::ColourAttr(foreground, background), text);
}

// The value's decimal text right-aligned in `width` characters (longer when
// the number needs more).
BoundedString<32> RightAligned(std::int64_t value, int width);

// Eleven characters with "." as thousands mark, from the value and its
// nine-wide text. Values of ten or more digits are shown divided by 1024 (or
// 1024 squared, cubed) as a ten-character grouped number and K, M or G.
BoundedString<32> GroupThousands(std::int64_t value, std::string_view digits);
// GroupThousands of the value and its own nine-wide text.
BoundedString<32> GroupThousands(std::int64_t value);

// The number texts of the windows redrawn every block, with no string made.
namespace number_text {

// The three digits of 0 to 999, with leading zeros and with leading blanks,
// four bytes a number so that each is one move.
struct DigitGroups {
  char Zeros[1000][4];
  char Blanks[1000][4];
};

constexpr DigitGroups MakeDigitGroups() {
  DigitGroups groups{};
  for (int n = 0; n < 1000; ++n) {
    const char digits[3] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                            static_cast<char>('0' + n % 10)};
    for (int i = 0; i < 3; ++i) {
      groups.Zeros[n][i] = digits[i];
      groups.Blanks[n][i] = (i == 0 && n < 100) || (i == 1 && n < 10) ? ' ' : digits[i];
    }
    groups.Zeros[n][3] = groups.Blanks[n][3] = ' ';
  }
  return groups;
}

inline constexpr DigitGroups kDigitGroups = MakeDigitGroups();

// The nine-wide text of 0 to 999999999 as three groups of three into
// out[0..2], out[4..6] and out[8..10] (`gap` 1) or out[0..8] (`gap` 0), one
// move a group; gives the value's number of groups (1 to 3).
inline int NineWideGroups(char* out, std::uint32_t value, int gap) {
  const std::uint32_t high = value / 1000000, rest = value % 1000000;
  const std::uint32_t middle = rest / 1000, low = rest % 1000;
  char* const second = out + 3 + gap;
  char* const third = out + 6 + 2 * gap;
  if (high != 0) {
    std::memcpy(out, kDigitGroups.Blanks[high], 4);
    std::memcpy(second, kDigitGroups.Zeros[middle], 4);
    std::memcpy(third, kDigitGroups.Zeros[low], 3);
    return 3;
  }
  std::memcpy(out, "    ", 4);
  if (middle != 0) {
    std::memcpy(second, kDigitGroups.Blanks[middle], 4);
    std::memcpy(third, kDigitGroups.Zeros[low], 3);
    return 2;
  }
  std::memcpy(second, "    ", 4);
  std::memcpy(third, kDigitGroups.Blanks[low], 3);
  return 1;
}

std::size_t GroupThousandsOther(char* out, std::int64_t value);
std::size_t RightAlignedOther(char* out, std::int64_t value, int width);

}  // namespace number_text

// RightAligned into `out` (room for 32 characters, as many as it keeps):
// gives the length. Inline for the windows' counts of nine characters.
inline std::size_t RightAlignedInto(char* out, std::int64_t value, int width) {
  if (width == 9 && value >= 0 && value <= 999999999) {
    number_text::NineWideGroups(out, static_cast<std::uint32_t>(value), 0);
    return 9;
  }
  return number_text::RightAlignedOther(out, value, width);
}

// GroupThousands of the value into `out` (room for 32 characters): gives
// the length. Inline for the counts of 0 to 999999999.
inline std::size_t GroupThousandsInto(char* out, std::int64_t value) {
  if (value >= 0 && value <= 999999999) {
    const int groups = number_text::NineWideGroups(out, static_cast<std::uint32_t>(value), 1);
    out[3] = groups == 3 ? '.' : ' ';
    out[7] = groups >= 2 ? '.' : ' ';
    return 11;
  }
  return number_text::GroupThousandsOther(out, value);
}
