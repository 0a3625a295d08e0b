// The copy run: checks the destination, walks the tagged catalogue entries,
// applies the overwrite policy, copies and verifies, reads Esc between files.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/bounded_string.h"

inline constexpr char kNoKey = '~';
inline constexpr char kEscKey = 27;

inline char LastKey = 0;
// ErrorLines[1] to [10]; [0] is unused so the numbers read as in the box.
inline BoundedString<80> ErrorLines[11];
inline std::uint8_t RunStopped = 0;
inline std::uint8_t ShouldCopy = 0;
// Set when the no-source box is the one left on the screen (exit 66).
inline bool NoSourceBoxShown = false;
// Set when some verify found a difference (exit 74).
inline bool AnyVerifyMismatch = false;

inline PathString SourcePattern;
inline PathString DestBase;
inline PathString SourcePrefix;

void CopyRun();
// Refuses the run: sets RunStopped, switches to `mode` (which clears the
// screen) and shows the box of `lines` lines (2 or 3; line 1 the headline).
void StopWithBox(int mode, std::string_view line1, std::string_view line2, std::string_view line3,
                 std::uint8_t lines);
// Classifies the destination and runs its checks; sets RunStopped and shows
// the box of the last failing check.
void CheckDestination();
