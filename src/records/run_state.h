// The copy run's records: the error box's lines and the run's own state.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/bounded_string.h"

// ErrorLines[1] to [10]; [0] is unused so the numbers read as in the box.
inline std::array<BoundedString<80>, 11> ErrorLines;

struct RunStateRecord {
  // The source pattern and the destination as typed; after the destination
  // check DestBase is a directory ending in a separator or the file itself.
  PathString SourcePattern;
  PathString DestBase;
  // The expanded source pattern up to its last backslash.
  PathString SourcePrefix;
  // Set by a destination check that failed: its box stays on the screen.
  std::uint8_t RunStopped = 0;
  // The decision for the current file: 1 copy, 0 skip.
  std::uint8_t ShouldCopy = 0;
  // Set when the no-source box is the one left on the screen (exit 66).
  bool NoSourceBoxShown = false;
  // Set when some verify found a difference (exit 74).
  bool AnyVerifyMismatch = false;
};

inline RunStateRecord RunState;
