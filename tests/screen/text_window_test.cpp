#include "screen/text_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/terminal/console.h"

namespace {

constexpr std::uint8_t kFill = 1, kShadow = 8, kBackdrop = 3;

void FreshScreen(int mode) {
  platform::ConsoleInit(50);
  platform::SetScreenMode(mode);
}

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// One character per cell of the rectangle: '.' a cell never written (blank in
// 7 on 0), 'F' a full block in the fill colour, 'S' a full block, 'l' a lower
// half and 'u' an upper half in the shadow colour, all on the backdrop; '?'
// anything else.
std::string Picture(int x0, int y0, int x1, int y1) {
  const std::uint8_t fill = kFill | kBackdrop << 4, shadow = kShadow | kBackdrop << 4;
  std::string picture;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const platform::Cell& cell = platform::CellAt(x, y);
      char c = '?';
      if (cell == platform::Cell{' ', 7})
        c = '.';
      else if (cell == platform::Cell{0xDB, fill})
        c = 'F';
      else if (cell == platform::Cell{0xDB, shadow})
        c = 'S';
      else if (cell == platform::Cell{0xDC, shadow})
        c = 'l';
      else if (cell == platform::Cell{0xDF, shadow})
        c = 'u';
      picture += c;
    }
    picture += '\n';
  }
  return picture;
}

std::string Rows(std::initializer_list<std::string> rows) {
  std::string joined;
  for (const std::string& row : rows) joined += row + "\n";
  return joined;
}

struct WindowCase {
  const char* Name;
  int Mode;
  std::uint8_t Column, Row, Width, Height;
  int X0, Y0, X1, Y1;  // the rectangle pictured
  std::string Expected;
  int CursorX, CursorY;
};

TEST(DrawWindow, PaintsFaceAndShadow) {
  const std::vector<WindowCase> cases = {
      {"small", platform::kMode50Lines, 5, 3, 4, 2, 4, 2, 10, 7,
       Rows({".......", ".FFFFl.", ".FFFFS.", ".FFFFS.", "..uuuu.", "......."}), 10, 6},
      {"height 1", platform::kMode50Lines, 5, 3, 4, 1, 4, 2, 10, 6,
       Rows({".......", ".FFFFl.", ".FFFFS.", "..uuuu.", "......."}), 10, 5},
      // A height of 0 still draws one body row, exactly as a height of 1.
      {"height 0", platform::kMode50Lines, 5, 3, 4, 0, 4, 2, 10, 6,
       Rows({".......", ".FFFFl.", ".FFFFS.", "..uuuu.", "......."}), 10, 5},
      // Face 2-78, shadow column 79, bottom shadow 3-79, nothing in column 80.
      {"width 77 at column 2", platform::kMode50Lines, 2, 2, 77, 2, 1, 1, 80, 6,
       Rows({Repeat('.', 80), "." + Repeat('F', 77) + "l.", "." + Repeat('F', 77) + "S.",
             "." + Repeat('F', 77) + "S.", ".." + Repeat('u', 77) + ".", Repeat('.', 80)}),
       80, 5},
      // The lowest window of the 50-line screen ends on its last row without
      // scrolling it.
      {"down to row 50", platform::kMode50Lines, 2, 45, 77, 4, 1, 44, 80, 50,
       Rows({Repeat('.', 80), "." + Repeat('F', 77) + "l.", "." + Repeat('F', 77) + "S.",
             "." + Repeat('F', 77) + "S.", "." + Repeat('F', 77) + "S.", "." + Repeat('F', 77) + "S.",
             ".." + Repeat('u', 77) + "."}),
       80, 50},
      // Rows below the last screen row are neither painted nor written
      // anywhere else; the cursor stays after the last row drawn.
      {"cut at row 25", platform::kMode25Lines, 2, 20, 5, 9, 1, 18, 8, 25,
       Rows({"........", "........", ".FFFFFl.", ".FFFFFS.", ".FFFFFS.", ".FFFFFS.", ".FFFFFS.", ".FFFFFS."}),
       8, 25},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshScreen(c.Mode);
    const std::vector<platform::Cell> before(platform::ScreenCells().begin(), platform::ScreenCells().end());
    DrawWindow(c.Column, c.Row, c.Width, c.Height, kFill, kShadow, kBackdrop);
    EXPECT_EQ(Picture(c.X0, c.Y0, c.X1, c.Y1), c.Expected);
    EXPECT_EQ(platform::WhereX(), c.CursorX);
    EXPECT_EQ(platform::WhereY(), c.CursorY);
    // Colours are left at shadow on backdrop.
    EXPECT_EQ(platform::TextAttr(), kShadow | kBackdrop << 4);
    // Nothing outside the pictured rectangle changed.
    for (int y = 1; y <= platform::ScreenRows(); ++y) {
      for (int x = 1; x <= platform::kScreenColumns; ++x) {
        if (x >= c.X0 && x <= c.X1 && y >= c.Y0 && y <= c.Y1) continue;
        ASSERT_EQ(platform::CellAt(x, y), before[(y - 1) * 80 + (x - 1)]) << x << "," << y;
      }
    }
  }
}

struct WriteCase {
  const char* Name;
  std::uint8_t AttrBefore;
  std::uint8_t Foreground, Background;
  std::uint8_t Written;  // attribute of the cells written
};

TEST(WriteAt, WritesInItsColoursAndRestoresTheWholeAttribute) {
  const std::vector<WriteCase> cases = {
      {"plain", 0x07, 11, 1, 0x1B},
      {"foreground 28 blinks light red", 0x4E, 28, 1, 0x9C},
      {"background keeps three bits", 0x07, 1, 11, 0x31},
      {"blinking attribute before is kept", 0x9E, 15, 4, 0x4F},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshScreen(platform::kMode50Lines);
    platform::SetTextAttr(c.AttrBefore);
    WriteAt(10, 20, c.Foreground, c.Background, "ABC");
    EXPECT_EQ(platform::CellAt(10, 20), (platform::Cell{'A', c.Written}));
    EXPECT_EQ(platform::CellAt(12, 20), (platform::Cell{'C', c.Written}));
    EXPECT_EQ(platform::CellAt(13, 20), (platform::Cell{' ', 7}));
    EXPECT_EQ(platform::TextAttr(), c.AttrBefore);
    EXPECT_EQ(platform::WhereX(), 13);
    EXPECT_EQ(platform::WhereY(), 20);
  }
}

TEST(WriteAt, EmptyTextOnlyMovesTheCursor) {
  FreshScreen(platform::kMode50Lines);
  const std::uint64_t generation = platform::ScreenGeneration();
  WriteAt(7, 9, 11, 1, "");
  EXPECT_EQ(platform::WhereX(), 7);
  EXPECT_EQ(platform::WhereY(), 9);
  EXPECT_EQ(platform::ScreenGeneration(), generation);
  EXPECT_EQ(platform::TextAttr(), 7);
}

TEST(WriteAt, OffScreenPositionWritesNothing) {
  struct Position {
    int Mode;
    std::uint8_t Column, Row;
  };
  for (const Position& p : {Position{platform::kMode25Lines, 2, 26}, Position{platform::kMode50Lines, 2, 51},
                            Position{platform::kMode50Lines, 81, 5}, Position{platform::kMode50Lines, 0, 5},
                            Position{platform::kMode50Lines, 5, 0}}) {
    SCOPED_TRACE(testing::Message() << p.Column << "," << int{p.Row});
    FreshScreen(p.Mode);
    platform::GotoXY(3, 4);
    const std::vector<platform::Cell> before(platform::ScreenCells().begin(), platform::ScreenCells().end());
    WriteAt(p.Column, p.Row, 11, 1, "TEXT");
    const std::vector<platform::Cell> after(platform::ScreenCells().begin(), platform::ScreenCells().end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(platform::WhereX(), 3);
    EXPECT_EQ(platform::WhereY(), 4);
  }
}

struct GroupCase {
  std::int64_t Value;
  const char* Expected;
};

TEST(GroupThousands, NineDigitValuesKeepTheirExactForm) {
  const std::vector<GroupCase> cases = {
      {0, "          0"},
      {999, "        999"},
      {1000, "      1.000"},
      {64000, "     64.000"},
      {999999, "    999.999"},
      {1000000, "  1.000.000"},
      {999999999, "999.999.999"},
      // Negative values get blanks where the marks would be.
      {-1, "         -1"},
      {-5000, "     -5 000"},
      {-1234567, " -1 234 567"},
      {-99999999, "-99 999 999"},
  };
  for (const GroupCase& c : cases) {
    EXPECT_EQ(GroupThousands(c.Value).View(), c.Expected) << c.Value;
  }
}

// Beyond nine digits the value is divided by 1024 until it fits eight
// characters and shown with its unit, still eleven characters.
TEST(GroupThousands, LargerValuesAreScaledWithAUnit) {
  const std::vector<GroupCase> cases = {
      {1000000000, "   976.562K"},         {1234567890, " 1.205.632K"},
      {102399999999, "99.999.999K"},       {102400000000, "    97.656M"},
      {4000000000000, " 3.814.697M"},  // a 4 TB drive
      {4398046511104, " 4.194.304M"},  // 4 TiB
      {107374181326258181, "99.999.999G"}, {std::numeric_limits<std::int64_t>::max(), " 8.388.607T"},
      {-100000000, "   -97 656K"},         {std::numeric_limits<std::int64_t>::min(), "-8 388 608T"},
  };
  for (const GroupCase& c : cases) {
    EXPECT_EQ(GroupThousands(c.Value).View(), c.Expected) << c.Value;
    EXPECT_EQ(GroupThousands(c.Value).Length(), 11u) << c.Value;
  }
}

// The marks follow the value, the pieces the text handed in, cut with the
// clamping substring rule.
TEST(GroupThousands, PiecesComeFromTheTextGiven) {
  EXPECT_EQ(GroupThousands(1234, "1234").View(), "123 4.");
  EXPECT_EQ(GroupThousands(5, "5").View(), "5  ");
  EXPECT_EQ(GroupThousands(2000000, "").View(), "..");
}

TEST(RightAligned, PadsOnTheLeftAndNeverCuts) {
  EXPECT_EQ(RightAligned(5, 9).View(), "        5");
  EXPECT_EQ(RightAligned(-42, 9).View(), "      -42");
  EXPECT_EQ(RightAligned(100, 3).View(), "100");
  EXPECT_EQ(RightAligned(1234567890, 9).View(), "1234567890");
  EXPECT_EQ(RightAligned(std::numeric_limits<std::int64_t>::min(), 0).View(), "-9223372036854775808");
}

// Values at every change of digit count, sign and pair of digits.
std::vector<std::int64_t> NumberSweep() {
  std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max(), 101, 199, 1001};
  std::int64_t power = 1;
  for (int digits = 0; digits <= 18; ++digits) {
    for (std::int64_t v : {power - 1, power, power + 1, 2 * power - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (digits < 18) power *= 10;  // 10^19 does not fit
  }
  return values;
}

TEST(RightAligned, MatchesTheDecimalTextPadded) {
  for (const std::int64_t v : NumberSweep()) {
    const std::string digits = std::to_string(v);
    for (const int width : {0, 3, 9, 11, 20, 21, 32}) {
      const std::size_t blanks = digits.size() < static_cast<std::size_t>(width) ? width - digits.size() : 0;
      EXPECT_EQ(RightAligned(v, width).View(), std::string(blanks, ' ') + digits) << v << " in " << width;
    }
  }
  // The text holds 32 characters; blanks come first, so a wider field is cut
  // at its end.
  EXPECT_EQ(RightAligned(123, 31).View(), std::string(28, ' ') + "123");
  EXPECT_EQ(RightAligned(123, 33).View(), std::string(30, ' ') + "12");
}

// The short form for a value alone must group exactly as the general form
// does from the value's nine-wide text.
TEST(GroupThousands, OwnTextGroupsAsTheGeneralForm) {
  for (const std::int64_t v : NumberSweep()) {
    EXPECT_EQ(GroupThousands(v).View(), GroupThousands(v, RightAligned(v, 9)).View()) << v;
  }
}

}  // namespace

// The windows' formatters that write into a buffer give what the string
// forms give, the grouped one checked against its general form, at the
// boundaries of the marks, of 32 bits and of the type.
TEST(GroupThousands, IntoABufferAsTheStringFormsAtTheBoundaries) {
  const std::int64_t values[] = {0,
                                 1,
                                 9,
                                 10,
                                 99,
                                 100,
                                 999,
                                 1000,
                                 999999,
                                 1000000,
                                 99999999,
                                 100000000,
                                 999999999,
                                 1000000000,
                                 4294967295,
                                 4294967296,
                                 -1,
                                 -999,
                                 -1000,
                                 -99999999,
                                 -100000000,
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t v : values) {
    char out[32];
    const std::size_t grouped = GroupThousandsInto(out, v);
    EXPECT_EQ(std::string_view(out, grouped), GroupThousands(v, RightAligned(v, 9)).View()) << v;
    for (const int width : {0, 3, 9, 12}) {
      const std::size_t aligned = RightAlignedInto(out, v, width);
      const std::string digits = std::to_string(v);
      const std::size_t blanks = digits.size() < static_cast<std::size_t>(width) ? width - digits.size() : 0;
      EXPECT_EQ(std::string_view(out, aligned), std::string(blanks, ' ') + digits) << v << " in " << width;
    }
  }
}
