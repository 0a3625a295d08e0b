// Draws the README's picture of the screen (make picture): a real copy of two
// generated files with verify on, in an 80x50 pseudo-terminal, stopped with
// SIGSTOP in the middle of the second file; the terminal grid decoded at that
// moment is written as SVG, one coloured cell per character; then the run is
// let go to its end.
//
// Usage: screen_svg OUTPUT.svg
//
// Letters are text in a monospace font. Block elements and box-drawing lines
// are drawn as shapes instead, so frames join and bars fill their cells
// whatever font the browser picks.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using harness::PtyProcess;
using harness::Rgb;
using harness::TermCell;
using harness::WriteDataFile;
using namespace std::chrono_literals;

constexpr int kColumns = 80;
constexpr int kRows = 50;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;
constexpr int kFontSize = 15;
constexpr int kBaseline = 14;  // from the cell's top
constexpr std::uint64_t kFileSize = 300'000'000;

// --- The run ------------------------------------------------------------------

int TotalPercent(const PtyProcess& p) {
  static const std::regex percent(R"(Total:[^0-9]*(\d{1,3})%)");
  std::smatch match;
  const std::string row = p.RowText(48);
  return std::regex_search(row, match, percent) ? std::stoi(match[1]) : -1;
}

// --- SVG ----------------------------------------------------------------------

std::string Colour(Rgb c) { return "#" + harness::ToHex(c); }

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case U'&':
      out += "&amp;";
      break;
    case U'<':
      out += "&lt;";
      break;
    case U'>':
      out += "&gt;";
      break;
    default:
      out += harness::ToUtf8(c);
  }
}

bool IsBlank(char32_t c) { return c == U' ' || c == 0 || c == 0xA0; }

// A block element as the part of its cell it fills and how densely (the
// shades as a see-through foreground); false for any other character.
struct Fill {
  double X, Y, Width, Height, Opacity;
};
bool BlockFill(char32_t c, Fill& fill) {
  constexpr double w = kCellWidth, h = kCellHeight;
  struct Entry {
    char32_t Char;
    Fill Part;
  };
  static constexpr Entry table[] = {
      {U'█', {0, 0, w, h, 1}},     {U'▀', {0, 0, w, h / 2, 1}},     {U'▄', {0, h / 2, w, h / 2, 1}},
      {U'▌', {0, 0, w / 2, h, 1}}, {U'▐', {w / 2, 0, w / 2, h, 1}}, {U'░', {0, 0, w, h, 0.25}},
      {U'▒', {0, 0, w, h, 0.5}},   {U'▓', {0, 0, w, h, 0.75}},
  };
  for (const Entry& e : table) {
    if (e.Char == c) {
      fill = e.Part;
      return true;
    }
  }
  return false;
}

// A box-drawing character as its four arms from the cell's centre: 0 none,
// 1 a single line, 2 a double line.
struct Arms {
  int Left = 0, Right = 0, Up = 0, Down = 0;
};
bool BoxArms(char32_t c, Arms& arms) {
  struct Entry {
    char32_t Char;
    Arms Shape;
  };
  static const Entry table[] = {
      {U'─', {1, 1, 0, 0}}, {U'│', {0, 0, 1, 1}}, {U'┌', {0, 1, 0, 1}}, {U'┐', {1, 0, 0, 1}},
      {U'└', {0, 1, 1, 0}}, {U'┘', {1, 0, 1, 0}}, {U'├', {0, 1, 1, 1}}, {U'┤', {1, 0, 1, 1}},
      {U'┬', {1, 1, 0, 1}}, {U'┴', {1, 1, 1, 0}}, {U'┼', {1, 1, 1, 1}}, {U'═', {2, 2, 0, 0}},
      {U'║', {0, 0, 2, 2}}, {U'╒', {0, 2, 0, 1}}, {U'╓', {0, 1, 0, 2}}, {U'╔', {0, 2, 0, 2}},
      {U'╕', {2, 0, 0, 1}}, {U'╖', {1, 0, 0, 2}}, {U'╗', {2, 0, 0, 2}}, {U'╘', {0, 2, 1, 0}},
      {U'╙', {0, 1, 2, 0}}, {U'╚', {0, 2, 2, 0}}, {U'╛', {2, 0, 1, 0}}, {U'╜', {1, 0, 2, 0}},
      {U'╝', {2, 0, 2, 0}}, {U'╞', {0, 2, 1, 1}}, {U'╟', {0, 1, 2, 2}}, {U'╠', {0, 2, 2, 2}},
      {U'╡', {2, 0, 1, 1}}, {U'╢', {1, 0, 2, 2}}, {U'╣', {2, 0, 2, 2}}, {U'╤', {2, 2, 0, 1}},
      {U'╥', {1, 1, 0, 2}}, {U'╦', {2, 2, 0, 2}}, {U'╧', {2, 2, 1, 0}}, {U'╨', {1, 1, 2, 0}},
      {U'╩', {2, 2, 2, 0}}, {U'╪', {2, 2, 1, 1}}, {U'╫', {1, 1, 2, 2}}, {U'╬', {2, 2, 2, 2}},
  };
  for (const Entry& e : table) {
    if (e.Char == c) {
      arms = e.Shape;
      return true;
    }
  }
  return false;
}

// Path commands for a box-drawing cell at (x, y). Lines lie on half pixels,
// so one-pixel strokes stay sharp; a double line is two lines 4 px apart.
// An arm reaches past the centre far enough to meet the lines across it.
std::string BoxPath(const Arms& arms, double x, double y) {
  const double cx = x + 4.5, cy = y + 8.5, gap = 2;
  const int across = std::max(arms.Up, arms.Down), along = std::max(arms.Left, arms.Right);
  const double reachX = across == 2 ? gap : across == 1 ? 0.5 : 0;
  const double reachY = along == 2 ? gap : along == 1 ? 0.5 : 0;
  auto offsets = [&](int weight) {
    return weight == 2 ? std::vector<double>{-gap, gap} : std::vector<double>{0};
  };
  std::string d;
  for (const double o : offsets(arms.Left)) {
    if (arms.Left) d += "M" + Number(x) + " " + Number(cy + o) + "H" + Number(cx + reachX);
  }
  for (const double o : offsets(arms.Right)) {
    if (arms.Right) d += "M" + Number(cx - reachX) + " " + Number(cy + o) + "H" + Number(x + kCellWidth);
  }
  for (const double o : offsets(arms.Up)) {
    if (arms.Up) d += "M" + Number(cx + o) + " " + Number(y) + "V" + Number(cy + reachY);
  }
  for (const double o : offsets(arms.Down)) {
    if (arms.Down) d += "M" + Number(cx + o) + " " + Number(cy - reachY) + "V" + Number(y + kCellHeight);
  }
  return d;
}

std::string ScreenSvg(const PtyProcess& p) {
  std::string backgrounds, blocks, text;
  std::map<std::string, std::string> lines;  // stroke colour: path
  for (int row = 1; row <= kRows; ++row) {
    const int y = (row - 1) * kCellHeight;
    // One rect per cell background, cells of one colour side by side
    // joined into one.
    for (int column = 1; column <= kColumns;) {
      const Rgb bg = p.Cell(column, row).Bg;
      int end = column + 1;
      while (end <= kColumns && p.Cell(end, row).Bg == bg) ++end;
      backgrounds += "<rect x=\"" + Number((column - 1) * kCellWidth) + "\" y=\"" + Number(y) +
                     "\" width=\"" + Number((end - column) * kCellWidth) + "\" height=\"" +
                     Number(kCellHeight) + "\" fill=\"" + Colour(bg) + "\"/>\n";
      column = end;
    }
    // Letters: runs of one colour with a place per character, so each sits
    // in its own cell.
    for (int column = 1; column <= kColumns;) {
      const TermCell cell = p.Cell(column, row);
      const double x = (column - 1) * kCellWidth;
      Fill fill{};
      Arms arms{};
      if (IsBlank(cell.Char)) {
        ++column;
      } else if (BlockFill(cell.Char, fill)) {
        blocks += "<rect x=\"" + Number(x + fill.X) + "\" y=\"" + Number(y + fill.Y) + "\" width=\"" +
                  Number(fill.Width) + "\" height=\"" + Number(fill.Height) + "\" fill=\"" + Colour(cell.Fg) +
                  "\"";
        if (fill.Opacity < 1) blocks += " fill-opacity=\"" + Number(fill.Opacity) + "\"";
        blocks += "/>\n";
        ++column;
      } else if (BoxArms(cell.Char, arms)) {
        lines[Colour(cell.Fg)] += BoxPath(arms, x, y);
        ++column;
      } else {
        std::string places, chars;
        int end = column;
        for (; end <= kColumns; ++end) {
          const TermCell next = p.Cell(end, row);
          if (IsBlank(next.Char) || !(next.Fg == cell.Fg) || BlockFill(next.Char, fill) ||
              BoxArms(next.Char, arms)) {
            break;
          }
          if (!places.empty()) places += ' ';
          places += Number((end - 1) * kCellWidth);
          AppendEscaped(chars, next.Char);
        }
        text += "<text x=\"" + places + "\" y=\"" + Number(y + kBaseline) + "\" fill=\"" + Colour(cell.Fg) +
                "\">" + chars + "</text>\n";
        column = end;
      }
    }
  }
  const std::string width = Number(kColumns * kCellWidth), height = Number(kRows * kCellHeight);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
                    "\" viewBox=\"0 0 " + width + " " + height + "\">\n";
  svg += "<title>TRAXO copying two files with verify on, 80 by 50 characters</title>\n";
  svg += "<g shape-rendering=\"crispEdges\">\n" + backgrounds + blocks + "</g>\n";
  svg += "<g fill=\"none\" stroke-width=\"1\" shape-rendering=\"crispEdges\">\n";
  for (const auto& [colour, d] : lines) svg += "<path stroke=\"" + colour + "\" d=\"" + d + "\"/>\n";
  svg += "</g>\n";
  svg +=
      "<g font-family=\"DejaVu Sans Mono, Menlo, Consolas, Liberation Mono, monospace\" "
      "font-size=\"" +
      Number(kFontSize) + "\">\n" + text + "</g>\n";
  svg += "</svg>\n";
  return svg;
}

int Fail(const std::string& why, const fs::path& dir) {
  std::cerr << "screen_svg: " << why << "\n";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: screen_svg OUTPUT.svg\n";
    return 2;
  }
  const fs::path output = fs::absolute(argv[1]);
  // Seven characters: a valid DOS name, so the picture shows no alias.
  const fs::path dir = harness::MakeScratchDir("d");
  if (dir.empty()) {
    std::cerr << "screen_svg: no temporary directory\n";
    return 1;
  }
  fs::create_directories(dir / "FILMS");
  fs::create_directories(dir / "BACKUP");
  if (!WriteDataFile(dir / "FILMS" / "PARTY.MP4", kFileSize, 1) ||
      !WriteDataFile(dir / "FILMS" / "TRIP.MP4", kFileSize, 2)) {
    return Fail("could not write the files to copy", dir);
  }

  harness::RunOptions options;
  options.Program = TRAXO_BINARY;
  options.Args = {"FILMS\\*.MP4", "BACKUP", "-V"};
  options.Columns = kColumns;
  options.Rows = kRows;
  options.WorkDir = dir.string();
  PtyProcess p(options);
  if (!p.Started()) return Fail(p.StartError(), dir);
  const bool midRun = p.WaitFor(
      [&] { return p.RowText(4).find("TRIP.MP4") != std::string::npos && TotalPercent(p) >= 60; }, 60s);
  if (!midRun) return Fail("the run was never seen in its middle:\n" + p.ScreenText(), dir);
  p.Signal(SIGSTOP);
  // What the program sent before it stopped is the picture.
  for (std::uint64_t before = ~0ULL; before != p.BytesReceived();) {
    before = p.BytesReceived();
    p.Pump(200ms);
  }
  const std::string svg = ScreenSvg(p);
  p.Signal(SIGCONT);
  const harness::ExitStatus status = p.WaitExit(120s);
  if (!status.Exited || status.Code != 0) {
    std::ostringstream why;
    why << "the run did not finish well: " << status;
    return Fail(why.str(), dir);
  }
  std::ofstream out(output, std::ios::binary);
  out << svg;
  out.close();
  if (!out) return Fail("could not write " + output.string(), dir);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::cout << "wrote " << output.string() << "\n";
  return 0;
}
