// The progress windows' records: ScreenLayout (window origins, panel colours
// and the File List height), SpeedHistory and FileListRows.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/bounded_string.h"

struct Origin {
  std::uint8_t Column = 0;
  std::uint8_t Row = 0;
};

struct ScreenLayoutRecord {
  Origin InOutFilesOrigin;
  Origin CurrentFileOrigin;
  Origin PercentageOrigin;
  Origin DiskStatusOrigin;
  Origin TotalFilesOrigin;
  Origin OptionsOrigin;
  Origin FileListOrigin;
  Origin DestDriveOrigin;
  Origin CopySpeedOrigin;
  std::uint8_t PanelForeground = 0;
  std::uint8_t PanelBackground = 0;
  std::uint8_t FileListHeight = 0;
  std::uint8_t ShadowColour = 0;
  std::uint8_t ScreenBackground = 0;
};

inline ScreenLayoutRecord ScreenLayout;

// SpeedHistory[1] to [36]; [0] unused.
inline std::array<std::int16_t, 37> SpeedHistory;

// FileListRows[1] to [14]; [0] unused. A row holds a whole path.
inline std::array<PathString, 15> FileListRows;
