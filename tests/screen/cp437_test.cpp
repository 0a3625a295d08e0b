/*
 * Converts literals mixing box-drawing, block and ASCII characters at compile time and compares
 * the results with code page 437, in which each character takes one byte.
 */
#include "screen/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, ConvertsScreenLiterals) {
  constexpr auto text = Cp437("╒═≡A│░▓█▄▀▌▐╛");
  EXPECT_EQ(text.View(),
            "\xD5\xCD\xF0"
            "A\xB3\xB0\xB2\xDB\xDC\xDF\xDD\xDE\xBE");
  // The usage table's junctions and the banner's name.
  constexpr auto usage = Cp437("├─┼┤╒╤╕╘╧╛v4.2ß");
  EXPECT_EQ(usage.View(),
            "\xC3\xC4\xC5\xB4\xD5\xD1\xB8\xD4\xCF\xBE"
            "v4.2\xE1");
  static_assert(Cp437Char(U'▓') == '\xB2' && Cp437Char(U'x') == 'x');
}

}  // namespace
