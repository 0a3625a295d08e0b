// Golden screens: the whole virtual screen as text rows plus colour rows that
// line up column for column, compared with a file under tests/golden/. A diff
// names the first differing cell. TRAXO_UPDATE_GOLDEN=1 rewrites the files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace golden {

// The screen in golden form: per screen row three lines, "T|" and the row's
// text (CP437 as UTF-8), "F|" and one hex digit of foreground per cell, "B|"
// and one digit of background per cell (8 added when the cell blinks).
std::string ScreenDump();

// Compares the screen with tests/golden/<name>.txt.
::testing::AssertionResult MatchesGolden(std::string_view name);

// Text of one screen row (CP437 bytes as stored), for quick checks.
std::string RowText(int row);
// Text of `count` cells from (column, row), as stored.
std::string CellsText(int column, int row, int count);

}  // namespace golden

#define EXPECT_SCREEN(name) EXPECT_TRUE(::golden::MatchesGolden(name))
