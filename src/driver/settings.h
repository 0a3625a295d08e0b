// Settings: the switch values and the names from the command line (start-up).
#pragma once

#include <cstdint>

#include "platform/base/bounded_string.h"

struct SettingsRecord {
  std::uint8_t Verify = 0;
  BoundedString<6> OverwriteMode{"ALWAYS"};
  std::uint8_t Subdirectories = 0;
  std::uint8_t SpeedGraph = 1;
  std::uint8_t FileSelector = 0;
  std::uint8_t TimeDate = 1;
  std::uint8_t FiftyLines = 1;
  PathString DescriptionFile;
};

inline SettingsRecord Settings;
// The command line's source pattern and destination; from the copy run on, the
// current file pair.
inline PathString SourcePath;
inline PathString DestPath;
// How many names (parameters that are no switches) the command line holds.
inline int NameCount = 0;
inline BoundedString<1> DestDriveLetter;
inline std::uint8_t DestDriveNumber = 0;
inline std::uint16_t SavedMode = 0;
// Set when the start-up switched the screen mode (two or more parameters).
inline bool ModeWasSet = false;
