// ScreenLayout: window origins, panel colours and the File List height.
#pragma once

#include <cstdint>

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

void SetScreenLayout();
void DrawEmptyFrames();
