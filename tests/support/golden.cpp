/*
 * Writes the virtual screen out as text and compares it byte for byte with a stored file. Equal
 * bytes settle the matter at once; only after a mismatch does MatchesGolden parse both dumps and
 * walk their cells to name the first that differs. ScreenDump and Parse must therefore agree on
 * the line prefixes and on one colour digit per cell.
 */
#include "support/golden.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"

namespace golden {
namespace {

std::string GoldenPath(std::string_view name) {
  return std::string(TRAXO_SOURCE_DIR) + "/tests/golden/" + std::string(name) + ".txt";
}

char Hex(int value) { return "0123456789ABCDEF"[value & 15]; }

// Three parallel lists with one entry per screen row, each without its two-character prefix. Text
// rows are cut into cells later by SplitCells, because a character may take several bytes while a
// colour takes one.
struct Decoded {
  std::vector<std::string> Text;  // per row, per cell: the UTF-8 of the cell
  std::vector<std::string> Fg;
  std::vector<std::string> Bg;
};

// Splits a UTF-8 text row into cells (one code point each).
std::vector<std::string> SplitCells(std::string_view row) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < row.size();) {
    unsigned char c = static_cast<unsigned char>(row[i]);
    // The lead byte gives the length: E2 95 90 starts with E2, below F0, and becomes one cell of
    // three bytes. At the end of the row substr takes what is left.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cells.emplace_back(row.substr(i, n));
    i += n;
  }
  return cells;
}

bool Parse(const std::string& dump, Decoded& out) {
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[1] != '|') return false;
    std::string body = line.substr(2);
    if (line[0] == 'T')
      out.Text.push_back(body);
    else if (line[0] == 'F')
      out.Fg.push_back(body);
    else if (line[0] == 'B')
      out.Bg.push_back(body);
    else
      return false;
  }
  // Equal counts let the caller index all three lists by one row number. The order of T, F and B
  // lines is not checked.
  return out.Text.size() == out.Fg.size() && out.Text.size() == out.Bg.size();
}

}  // namespace

std::string ScreenDump() {
  std::string dump;
  const int rows = platform::ScreenRows();
  for (int row = 1; row <= rows; ++row) {
    std::string text = "T|", fg = "F|", bg = "B|";
    for (int column = 1; column <= platform::kScreenColumns; ++column) {
      const platform::Cell& cell = platform::CellAt(column, row);
      text += platform::Cp437ToUtf8(cell.Char);
      fg += Hex(cell.Attr & 0x0F);
      // Bits 4 to 6 are the background and bit 7 is blinking: attribute 0x9F gives background 1,
      // plus 8 for the blink, so the digit 9, beside foreground F.
      bg += Hex(((cell.Attr >> 4) & 0x07) | ((cell.Attr & 0x80) ? 8 : 0));
    }
    dump += text + "\n" + fg + "\n" + bg + "\n";
  }
  return dump;
}

::testing::AssertionResult MatchesGolden(std::string_view name) {
  const std::string actual = ScreenDump();
  const std::string path = GoldenPath(name);
  const char* update = std::getenv("TRAXO_UPDATE_GOLDEN");
  // This comes before the file is opened for reading, so a golden file that does not exist yet can
  // be created the same way.
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return ::testing::AssertionSuccess() << "rewrote " << path;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return ::testing::AssertionFailure()
           << "no golden file " << path << " (run with TRAXO_UPDATE_GOLDEN=1 to write it)\n"
           << actual;
  }
  std::stringstream expected;
  expected << file.rdbuf();
  if (expected.str() == actual) return ::testing::AssertionSuccess();

  Decoded want, got;
  if (!Parse(expected.str(), want) || !Parse(actual, got)) {
    return ::testing::AssertionFailure() << "golden file " << path << " is malformed";
  }
  if (want.Text.size() != got.Text.size()) {
    return ::testing::AssertionFailure()
           << "screen has " << got.Text.size() << " rows, golden " << path << " has " << want.Text.size();
  }
  for (std::size_t row = 0; row < want.Text.size(); ++row) {
    std::vector<std::string> wantCells = SplitCells(want.Text[row]);
    std::vector<std::string> gotCells = SplitCells(got.Text[row]);
    for (std::size_t col = 0; col < 80; ++col) {
      // A cell absent from a short row reads as an empty string or '?', which is no hex digit, so
      // it shows up as a difference and nothing is indexed past the end.
      std::string wc = col < wantCells.size() ? wantCells[col] : "";
      std::string gc = col < gotCells.size() ? gotCells[col] : "";
      char wf = col < want.Fg[row].size() ? want.Fg[row][col] : '?';
      char gf = col < got.Fg[row].size() ? got.Fg[row][col] : '?';
      char wb = col < want.Bg[row].size() ? want.Bg[row][col] : '?';
      char gb = col < got.Bg[row].size() ? got.Bg[row][col] : '?';
      if (wc != gc || wf != gf || wb != gb) {
        return ::testing::AssertionFailure()
               << "screen differs from " << path << " first at row " << row + 1 << ", column " << col + 1
               << ": expected '" << wc << "' fg " << wf << " bg " << wb << ", got '" << gc << "' fg " << gf
               << " bg " << gb << "\n  expected row: " << want.Text[row]
               << "\n  actual row:   " << got.Text[row];
      }
    }
  }
  // Reached when the bytes differ but no compared cell does, for example with extra characters
  // after column 80 or a missing final newline.
  return ::testing::AssertionFailure() << "screen differs from " << path;
}

std::string RowText(int row) { return CellsText(1, row, platform::kScreenColumns); }

// Stops at the right edge, so starting in the last column gives one character however large
// `count` is.
std::string CellsText(int column, int row, int count) {
  std::string text;
  for (int i = 0; i < count && column + i <= platform::kScreenColumns; ++i) {
    text += static_cast<char>(platform::CellAt(column + i, row).Char);
  }
  return text;
}

}  // namespace golden
