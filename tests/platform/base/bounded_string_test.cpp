/*
 * Pins down the fixed-capacity string: text that does not fit is cut instead of overflowing, and
 * positions count from 1. Tables of cases drive the copy and search tests, while the others change
 * one string step by step, so their later expectations rest on the earlier calls.
 */
#include "platform/base/bounded_string.h"

#include <gtest/gtest.h>

namespace {

TEST(BoundedString, AssignmentKeepsTheFirstCharactersUpToTheCapacity) {
  BoundedString<6> mode;
  mode = "ALWAYSX";
  EXPECT_EQ(mode, "ALWAYS");
  mode = "SIZE";
  EXPECT_EQ(mode, "SIZE");
  // "SIZE" fills 4 of the 6 places, so only "12" of the appended text fits.
  mode.Append("123456");
  EXPECT_EQ(mode, "SIZE12");
  BoundedString<3> small{mode};
  EXPECT_EQ(small, "SIZ");
}

struct CopyCase {
  const char* text;
  long start;
  long count;
  const char* expected;
};

// A start below 1 is raised to 1 without shortening the count: start -3 with count 2 still gives
// two characters, "NO".
TEST(BoundedString, CopyIsOneBasedAndClamps) {
  const CopyCase cases[] = {
      {"NO   /YES  ", 1, 5, "NO   "},
      {"NO   /YES  ", 7, 5, "YES  "},
      {"NO   /YES  ", 0, 5, "NO   "},  // a start of 0 counts as 1
      {"NO   /YES  ", -3, 2, "NO"},    // and so does one below it
      {"ABC", 4, 1, ""},               // start past the end
      {"ABC", 3, 10, "C"},             // count past the end stops there
      {"ABC", 2, 0, ""},               // count of zero
      {"ABC", 2, -1, ""},              // negative count
      {"", 1, 1, ""},
      {"123456789", 7, 3, "789"},
      {"1234567890", 7, 3, "789"},
  };
  for (const CopyCase& c : cases) {
    BoundedString<255> text{c.text};
    EXPECT_EQ(text.Copy(c.start, c.count), c.expected)
        << "Copy(\"" << c.text << "\", " << c.start << ", " << c.count << ")";
  }
}

struct PosCase {
  const char* text;
  const char* needle;
  std::size_t expected;
};

// 0 can mean "not found" because matches count from 1; an empty needle also gives 0.
TEST(BoundedString, PosGivesTheFirstMatchOneBasedOrZero) {
  const PosCase cases[] = {
      {"C:\\DOCS\\*.TXT", "*", 9},
      {"C:\\DOCS\\*.TXT", "?", 0},
      {"D:\\LISTS\\FILES.BBS", ":", 2},
      {"AAA", "A", 1},
      {"ABAB", "BA", 2},
      {"ABC", "ABCD", 0},
      {"ABC", "", 0},
      {"", "A", 0},
  };
  for (const PosCase& c : cases) {
    BoundedString<255> text{c.text};
    EXPECT_EQ(text.Pos(c.needle), c.expected) << "Pos(\"" << c.needle << "\" in \"" << c.text << "\")";
  }
}

TEST(BoundedString, ComparisonIsOfWholeTextsWithLetterCase) {
  BoundedString<75> a{"FOO.C"};
  EXPECT_TRUE(a == "FOO.C");
  EXPECT_FALSE(a == "foo.c");
  EXPECT_FALSE(a == "FOO.");
  EXPECT_FALSE(a == "FOO.CC");
  // The capacities differ, 75 against 12, yet only the texts count.
  BoundedString<12> b{"FOO.C"};
  EXPECT_TRUE(a == b);
}

TEST(BoundedString, CharacterAccessAndPaddingStayInside) {
  BoundedString<5> text{"AB"};
  EXPECT_EQ(text.At(1), 'A');
  // Position 3 is within the capacity but past the two characters held, so it reads as NUL.
  EXPECT_EQ(text.At(3), '\0');
  EXPECT_EQ(text.At(0), '\0');
  // Padding to 9 stops at the capacity of 5, which makes position 5 valid for the Set that
  // follows.
  text.PadTo(9);
  EXPECT_EQ(text, "AB   ");
  text.Set(5, '!');
  EXPECT_EQ(text, "AB  !");
  text.Truncate(1);
  EXPECT_EQ(text, "A");
}

}  // namespace
