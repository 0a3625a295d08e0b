/*
 * Checks the turning of code page 437 bytes into UTF-8, singly and in whole texts. The first test
 * pins chosen bytes to their characters and then sweeps the range for distinct, well-formed
 * lengths. The second takes the single-byte function as the measure for the one that appends a
 * text.
 */
#include "platform/terminal/code_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

TEST(Cp437, EveryByteIsOneDistinctCharacter) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x03, "\u2665"}, {0x0D, "\u266A"}, {0x10, "\u25BA"},
      {0x1F, "\u25BC"}, {0x20, " "},      {0x41, "A"},      {0x7E, "~"},      {0x7F, "\u2302"},
      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xBA, "\u2551"},
      {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xD5, "\u2552"}, {0xDB, "\u2588"}, {0xDF, "\u2580"},
      {0xE1, "\u00DF"}, {0xE3, "\u03C0"}, {0xF0, "\u2261"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Cp437ToUtf8(c.byte), c.utf8) << int(c.byte);

  std::set<std::string> seen;
  // Starts at 1 because byte 0 gives a blank, as 0x20 does, and would count as a repeat.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string_view utf8 = platform::Cp437ToUtf8(static_cast<std::uint8_t>(byte));
    ASSERT_FALSE(utf8.empty()) << byte;
    EXPECT_TRUE(seen.insert(std::string(utf8)).second) << "byte " << byte << " repeats " << utf8;
    const unsigned char lead = static_cast<unsigned char>(utf8[0]);
    // The first byte tells the length: 0xC3 begins the two bytes of U+00C7, 0xE2 the three of
    // U+2551.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    EXPECT_EQ(utf8.size(), length) << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(utf8, std::string(1, static_cast<char>(byte)));
    }
  }
}

// Text goes over in runs: every byte, between printable ones, at the ends
// and next to another of its kind, comes out as its own character would.
TEST(Cp437, TextAppendsAsEachByteWould) {
  std::string out = "kept";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    for (const std::string& text :
         {std::string(1, c), "ab" + std::string(1, c) + "cd", std::string(1, c) + "x" + std::string(2, c)}) {
      std::string expected;
      for (const char t : text) expected += platform::Cp437ToUtf8(static_cast<std::uint8_t>(t));
      // Cuts back to "kept", so each round also shows that text already in the string survives.
      out.resize(4);
      platform::AppendCp437AsUtf8(out, text);
      EXPECT_EQ(out, "kept" + expected) << "byte " << byte;
    }
  }
  // In long text, at every place of an eight-byte stretch.
  const std::string printable = "The quick brown fox jumps over the lazy dog ~ 0123456789";
  // Values on both sides of the edges of the printable range, 0x20 to 0x7E, and the two ends of
  // the byte range.
  for (const int byte : {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF}) {
    // 24 places put the odd byte at each offset of three such stretches in turn.
    for (std::size_t place = 0; place < 24; ++place) {
      std::string text = printable;
      text[place] = static_cast<char>(byte);
      std::string expected;
      for (const char t : text) expected += platform::Cp437ToUtf8(static_cast<std::uint8_t>(t));
      out.clear();
      platform::AppendCp437AsUtf8(out, text);
      EXPECT_EQ(out, expected) << "byte " << byte << " at " << place;
    }
  }
  out.clear();
  platform::AppendCp437AsUtf8(out, "");
  EXPECT_EQ(out, "");
}

}  // namespace
