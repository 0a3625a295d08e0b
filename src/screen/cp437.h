// Screen texts are written in the source as UTF-8 and stored as the code page
// 437 bytes the console holds. Cp437 converts a literal at compile time,
// Cp437Char one character; a character without a mapping here does not
// compile.
#pragma once

#include <cstddef>
#include <string_view>

template <std::size_t N>
struct Cp437Text {
  char Bytes[N] = {};
  std::size_t Length = 0;
  constexpr std::string_view View() const { return std::string_view(Bytes, Length); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
};

void Cp437NoSuchCharacter();  // never defined: reached only by a bad literal

struct Cp437Mapping {
  char32_t Code;
  unsigned char Byte;
};

// The characters the screens use beyond ASCII.
inline constexpr Cp437Mapping kCp437Mappings[] = {
    {U'░', 0xB0}, {U'▒', 0xB1}, {U'▓', 0xB2}, {U'│', 0xB3}, {U'┤', 0xB4}, {U'╕', 0xB8},
    {U'╛', 0xBE}, {U'┴', 0xC1}, {U'┬', 0xC2}, {U'├', 0xC3}, {U'─', 0xC4}, {U'┼', 0xC5},
    {U'═', 0xCD}, {U'╧', 0xCF}, {U'╤', 0xD1}, {U'╘', 0xD4}, {U'╒', 0xD5}, {U'█', 0xDB},
    {U'▄', 0xDC}, {U'▌', 0xDD}, {U'▐', 0xDE}, {U'▀', 0xDF}, {U'ß', 0xE1}, {U'≡', 0xF0},
};

consteval char Cp437Char(char32_t code) {
  if (code < 0x80) return static_cast<char>(code);
  for (const Cp437Mapping& mapping : kCp437Mappings) {
    if (mapping.Code == code) return static_cast<char>(mapping.Byte);
  }
  Cp437NoSuchCharacter();
  return '?';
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
    text.Bytes[text.Length++] = Cp437Char(code);
    i += size;
  }
  return text;
}
