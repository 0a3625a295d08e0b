// The program's entry: set up the console and its terminal, run, give back.
#include "driver/program.h"
#include "platform/command_line.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  platform::TerminalStartup();
  RunProgram();
}
