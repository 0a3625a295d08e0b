// The start-up's records: Settings (the switch values), SourcePath and
// DestPath (the command line's names; from the copy run on, the current file
// pair) and Startup (what the start-up found and decided).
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
inline PathString SourcePath;
inline PathString DestPath;

struct StartupRecord {
  // How many names (parameters that are no switches) the command line holds.
  int NameCount = 0;
  // The expanded destination's drive letter, and its number for the
  // disk-space queries (1 to 9 for A to I, else 0, the current drive).
  BoundedString<1> DestDriveLetter;
  std::uint8_t DestDriveNumber = 0;
  // The screen mode in force at start, restored at the end.
  std::uint16_t SavedMode = 0;
  // Set when the start-up switched the screen mode (two or more parameters).
  bool ModeWasSet = false;
  // Set when the source pattern matched no file (exit 66).
  bool NoSourceFound = false;
};

inline StartupRecord Startup;
