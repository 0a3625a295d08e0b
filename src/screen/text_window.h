// Solid windows with shadows, text at a position, and number formatting.
#pragma once

#include <cstdint>
#include <span>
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
// A row of cells that bring their own colours, left out like WriteAt's text
// when the position is off the screen.
inline void WriteCellsAt(std::uint8_t column, std::uint8_t row, std::span<const platform::Cell> cells) {
  platform::PutCells(column, row, cells);
}

// The decimal digits of `value`, placed so that they end just before `end`
// (at most 20 characters); gives the place of the first.
char* DecimalDigitsBefore(char* end, std::uint64_t value);

// The value's decimal text right-aligned in `width` characters (longer when
// the number needs more).
BoundedString<32> RightAligned(std::int64_t value, int width);
// Eleven characters with "." as thousands mark, from the value and its
// nine-wide text. Values of ten or more digits are shown divided by 1024 (or
// 1024 squared, cubed) as a ten-character grouped number and K, M or G.
BoundedString<32> GroupThousands(std::int64_t value, std::string_view digits);
// GroupThousands of the value and its own nine-wide text.
BoundedString<32> GroupThousands(std::int64_t value);

// Screen texts are written in the source as UTF-8 and stored as the code page
// 437 bytes the console holds. Cp437 converts a literal at compile time; a
// character without a mapping here does not compile.
template <std::size_t N>
struct Cp437Text {
  char Bytes[N] = {};
  std::size_t Length = 0;
  constexpr std::string_view View() const { return std::string_view(Bytes, Length); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
};

void Cp437NoSuchCharacter();  // never defined: reached only by a bad literal

consteval char Cp437FromCodePoint(char32_t code) {
  if (code < 0x80) return static_cast<char>(code);
  switch (code) {
    case U'░':
      return '\xB0';
    case U'▒':
      return '\xB1';
    case U'▓':
      return '\xB2';
    case U'│':
      return '\xB3';
    case U'┤':
      return '\xB4';
    case U'╕':
      return '\xB8';
    case U'╛':
      return '\xBE';
    case U'┴':
      return '\xC1';
    case U'┬':
      return '\xC2';
    case U'├':
      return '\xC3';
    case U'─':
      return '\xC4';
    case U'═':
      return '\xCD';
    case U'╘':
      return '\xD4';
    case U'╒':
      return '\xD5';
    case U'█':
      return '\xDB';
    case U'▄':
      return '\xDC';
    case U'▌':
      return '\xDD';
    case U'▐':
      return '\xDE';
    case U'▀':
      return '\xDF';
    case U'≡':
      return '\xF0';
    default:
      Cp437NoSuchCharacter();
      return '?';
  }
}

template <std::size_t N>
consteval Cp437Text<N> Cp437(const char (&utf8)[N]) {
  Cp437Text<N> text;
  for (std::size_t i = 0; i + 1 < N;) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < size; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    text.Bytes[text.Length++] = Cp437FromCodePoint(code);
    i += size;
  }
  return text;
}
