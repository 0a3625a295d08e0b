// Draws through the console while the real presenter mirrors it, and writes
// down what the virtual screen held, so a test can hold the terminal's screen
// against it.
//
//   presenter_probe DUMP SEED FRAMES [step]
//
// First every CP437 character in every attribute (16 foregrounds, 8
// backgrounds, blinking or not: 65536 cells over a number of frames), then
// FRAMES random frames from SEED: texts of any bytes in any colours at any
// position (some outside the screen), line ends that scroll, clears and mode
// switches between 3 and 259. The last screen goes to DUMP. With "step", each
// coverage frame and every tenth random frame is also written to DUMP.<n>
// after it was flushed, and the probe waits for a key before it goes on.
//
// A dump is "screen <rows> <cursor column> <cursor row>" and then one line per
// row of 80 cells, four hex digits each: character, attribute.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "platform/system/command_line.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/terminal.h"

namespace {

using namespace platform;

bool Dump(const std::string& path) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out << "screen " << ScreenRows() << ' ' << WhereX() << ' ' << WhereY() << '\n';
    char cell[5];
    for (int row = 1; row <= ScreenRows(); ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        const Cell& c = CellAt(column, row);
        std::snprintf(cell, sizeof cell, "%02X%02X", c.Char, c.Attr);
        out << cell;
      }
      out << '\n';
    }
    if (!out) return false;
  }
  // Renamed into place, so the test never reads half a dump.
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

struct Probe {
  std::string DumpPath;
  bool Step = false;
  int Checkpoint = 0;

  void Frame(bool checkpoint) {
    TerminalFlush();
    if (!Step || !checkpoint) return;
    if (!Dump(DumpPath + "." + std::to_string(Checkpoint++))) ProgramExit(3);
    char key;
    if (!WaitKey(key)) ProgramExit(4);
  }
};

// Every (character, attribute) pair once. Neighbouring cells differ in
// attribute as well as character, so each row takes many colour changes. The
// last cell of the screen is left out: writing it scrolls the screen.
void Coverage(Probe& probe) {
  const int cellsPerFrame = ScreenRows() * kScreenColumns - 1;
  for (int first = 0; first < 65536; first += cellsPerFrame) {
    SetTextAttr(7);
    ClearScreen();
    for (int i = 0; i < cellsPerFrame && first + i < 65536; ++i) {
      const int k = first + i;
      const auto character = static_cast<char>(k & 0xFF);
      SetTextAttr(static_cast<std::uint8_t>((k >> 8) ^ (k & 0xFF)));
      GotoXY(i % kScreenColumns + 1, i / kScreenColumns + 1);
      Write(std::string_view(&character, 1));
    }
    probe.Frame(true);
  }
}

void RandomFrames(Probe& probe, std::uint32_t seed, int frames) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
  std::string text;
  for (int frame = 1; frame <= frames; ++frame) {
    const int operations = 1 + below(8);
    for (int op = 0; op < operations; ++op) {
      const int what = below(100);
      if (what < 2) {
        SetScreenMode(below(2) ? kMode50Lines : kMode25Lines);
      } else if (what < 5) {
        SetBackground(below(16));
        ClearScreen();
      } else if (what < 15) {
        WriteLine();
      } else {
        // Columns 0 and 81, and rows past the screen, are ignored moves.
        GotoXY(below(82), below(ScreenRows() + 2));
        if (below(2)) {
          SetTextAttr(static_cast<std::uint8_t>(below(256)));
        } else {
          SetForeground(below(32));
          SetBackground(below(16));
        }
        text.clear();
        const int length = below(4) == 0 ? below(400) : 1 + below(20);
        for (int i = 0; i < length; ++i) text += static_cast<char>(below(256));
        if (below(4) == 0) {
          WriteLine(text);
        } else {
          Write(text);
        }
      }
    }
    // Some frames go out on their own; the others pile up until a flush.
    if (below(2) || frame % 10 == 0) probe.Frame(frame % 10 == 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: presenter_probe DUMP SEED FRAMES [step]\n");
    return 2;
  }
  SetCommandLine(argc, argv);
  TerminalStartup();
  Probe probe;
  probe.DumpPath = argv[1];
  probe.Step = argc > 4 && std::string(argv[4]) == "step";
  Coverage(probe);
  RandomFrames(probe, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
  // At the end the terminal cursor goes to a fresh line below a cursor that
  // is not at a line start (for the shell's prompt); ending at a line start
  // leaves it where the screen has it, so it can be compared exactly.
  GotoXY(1, WhereY());
  if (!Dump(probe.DumpPath)) ProgramExit(3);
  TerminalFlush();
  ProgramExit(0);
}
