#include "screen/error_box.h"

#include <gtest/gtest.h>

#include "driver/copy_run.h"
#include "platform/terminal/console.h"
#include "support/golden.h"

namespace {

void FreshBox() {
  platform::ConsoleInit(50);
  platform::SetScreenMode(platform::kMode50Lines);
  for (auto& line : ErrorLines) line = "";
}

// Two lines: the third is set but not shown.
TEST(ErrorBox, TwoLines) {
  FreshBox();
  ErrorLines[1] = "No destination given!";
  ErrorLines[2] = "Please name a destination directory or file!";
  ErrorLines[3] = "THIS LINE IS NOT SHOWN";
  ShowErrorBox(2);
  EXPECT_SCREEN("screen_error_box_2");
  EXPECT_EQ(platform::WhereX(), 1);
  EXPECT_EQ(platform::WhereY(), 9);
  EXPECT_EQ(platform::TextAttr(), 0x1B);
}

// Three lines: a headline past 69 characters and a line past 73 are cut so the
// right frame line stays in column 78; an empty line is a row of blanks.
TEST(ErrorBox, ThreeLinesWithLongAndEmptyLines) {
  FreshBox();
  ErrorLines[1] = "Headline of seventy-five characters, cut after sixty-nine: 0123456789ABCDEF";
  ErrorLines[2] = "A second line longer than its row, cut after seventy-three characters: ####++++";
  ErrorLines[3] = "";
  ShowErrorBox(3);
  EXPECT_SCREEN("screen_error_box_3");
  EXPECT_EQ(platform::WhereX(), 1);
  EXPECT_EQ(platform::WhereY(), 10);
  EXPECT_EQ(platform::TextAttr(), 0x1B);
}

}  // namespace
