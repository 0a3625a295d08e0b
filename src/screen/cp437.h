// Screen texts are written in the source as UTF-8 and stored as the code page
// 437 bytes the console holds. Cp437 converts a literal at compile time,
// Cp437Char one character; a character the code page cannot show does not
// compile.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/terminal/code_page.h"

template <std::size_t N>
struct Cp437Text {
  char Bytes[N] = {};
  std::size_t Length = 0;
  constexpr std::string_view View() const { return std::string_view(Bytes, Length); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
};

void Cp437NoSuchCharacter();  // never defined: reached only by a bad literal

// The byte of the code page that shows `code`, from the platform's table of
// what each byte shows; ASCII stands for itself.
consteval char Cp437Char(char32_t code) {
  if (code < 0x80) return static_cast<char>(code);
  for (int byte = 0x80; byte < 256; ++byte) {
    if (platform::kCp437[byte] == code) return static_cast<char>(byte);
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
