// Start-up and end of the program.
#pragma once

#include <cstdint>

void SetDefaults();
void ParseCommandLine();
// The banner and the switch table, the cursor left below them.
void DrawUsage();
[[noreturn]] void ShowUsage();
void ShowBanner(std::uint8_t background);
[[noreturn]] void FinishProgram();
// The whole start-up sequence; never returns.
[[noreturn]] void RunProgram();
// The exit code of an orderly end, from what the run left (0, 64, 66, 74).
int FinishExitCode();
