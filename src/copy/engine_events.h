// What the copy engine tells about its work, and to whom: the driver connects
// the progress windows, a test a recorder. Each is one call through a
// function pointer; until connected they do nothing.
#pragma once

#include <cstdint>

#include "records/disk_phase.h"

struct EngineEventTable {
  // Both files of a pass are open (SourcePath and DestPath name them).
  void (*PairOpen)() = [] {};
  // The disk is about to read, write, compare, or is done with the file.
  void (*Phase)(DiskPhase phase) = [](DiskPhase) {};
  // A block of this many bytes has moved; CopyStats counts it.
  void (*BlockDone)(std::int64_t bytes) = [](std::int64_t) {};
};

inline EngineEventTable EngineEvents;
