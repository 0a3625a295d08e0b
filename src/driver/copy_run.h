// The copy run: checks the destination, walks the tagged catalogue entries,
// applies the overwrite policy, copies and verifies, reads Esc between files.
#pragma once

#include <cstdint>
#include <string_view>

void CopyRun();
// The copy engine's reports drawn by the progress windows; CopyRun connects
// them before its first file.
void ConnectEngineToWindows();
// Refuses the run: sets RunStopped, switches to `mode` (which clears the
// screen) and shows the box of `lines` lines (2 or 3; line 1 the headline).
void StopWithBox(int mode, std::string_view line1, std::string_view line2, std::string_view line3,
                 std::uint8_t lines);
// Classifies the destination and runs its checks; sets RunStopped and shows
// the box of the last failing check.
void CheckDestination();
