// Solid windows with shadows, text at a position, and number formatting.
#pragma once

#include <cstdint>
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
// The same into `out` (room for 32 characters, as many as it keeps), with
// no string made: gives the length.
std::size_t RightAlignedInto(char* out, std::int64_t value, int width);
// Eleven characters with "." as thousands mark, from the value and its
// nine-wide text. Values of ten or more digits are shown divided by 1024 (or
// 1024 squared, cubed) as a ten-character grouped number and K, M or G.
BoundedString<32> GroupThousands(std::int64_t value, std::string_view digits);
// GroupThousands of the value and its own nine-wide text.
BoundedString<32> GroupThousands(std::int64_t value);
// The same into `out` (room for 32 characters) with no string made, for a
// window redrawn every block: gives the length.
std::size_t GroupThousandsInto(char* out, std::int64_t value);
