// Checks that a program run in the harness gave its terminal back: the pty's
// line modes as a fresh pty has them, the cursor shown, lines wrapping, the
// colours reset.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/pty_harness.h"

namespace harness {

// A pty master reports the modes of its terminal side. The harness keeps its
// master to itself; it is the one pty master this process holds.
std::optional<int> HeldPtyMaster();
std::optional<termios> PtyModes();
// The modes every new pty starts with, which the harness gives the program.
termios FreshPtyModes();
bool SameModes(const termios& a, const termios& b);
// Whether `on` was sent, and after the last `off`.
bool LastIs(const std::string& output, std::string_view on, std::string_view off);
// The last colour sequence the program sent, e.g. "\x1b[0m".
std::string LastSgr(const std::string& output);
// After the program has ended: the line modes are the fresh pty's again,
// the cursor is shown, lines wrap again, and the colours are reset.
void ExpectTerminalGivenBack(const PtyProcess& p, const termios& fresh);

}  // namespace harness
