#include "display/screen_layout.h"

#include "display/file_list.h"
#include "records/settings.h"
#include "screen/text_window.h"

void SetScreenLayout() {
  ScreenLayoutRecord& s = ScreenLayout;
  if (Settings.FiftyLines == 1) {
    s.InOutFilesOrigin = {2, 3};
    s.CurrentFileOrigin = {2, 8};
    s.PercentageOrigin = {2, 45};
    s.DiskStatusOrigin = {39, 8};
    s.TotalFilesOrigin = {2, 19};
    s.OptionsOrigin = {2, 30};
    s.FileListOrigin = {39, 19};
    s.DestDriveOrigin = {2, 39};
    s.CopySpeedOrigin = {39, 36};
    s.FileListHeight = 14;
  } else {
    s.InOutFilesOrigin = {2, 3};
    s.CurrentFileOrigin = {2, 7};
    s.PercentageOrigin = {39, 20};
    s.DiskStatusOrigin = {39, 8};
    s.TotalFilesOrigin = {2, 17};
    s.OptionsOrigin = {2, 28};
    s.FileListOrigin = {39, 12};
    s.DestDriveOrigin = {39, 21};
    s.CopySpeedOrigin = {39, 36};
    s.FileListHeight = 5;
  }
  s.PanelForeground = 11;
  s.PanelBackground = 1;
  s.ShadowColour = 8;
  s.ScreenBackground = 3;
}

namespace {

// The height passed is the window's row count less one: DrawWindow paints
// rows row to row + height.
void Paint(Origin origin, std::uint8_t width, int rows) {
  const ScreenLayoutRecord& s = ScreenLayout;
  DrawWindow(origin.Column, origin.Row, width, static_cast<std::uint8_t>(rows - 1), s.PanelBackground,
             s.ShadowColour, s.ScreenBackground);
}

}  // namespace

void DrawEmptyFrames() {
  const ScreenLayoutRecord& s = ScreenLayout;
  const bool fifty = Settings.FiftyLines == 1;
  Paint(s.InOutFilesOrigin, 77, 4);
  Paint(s.CurrentFileOrigin, 33, 10);
  Paint(s.TotalFilesOrigin, 33, 10);
  Paint(s.FileListOrigin, 40, s.FileListHeight + 2);
  if (!fifty) {
    Paint(s.PercentageOrigin, 40, 5);
    Paint(s.DiskStatusOrigin, 40, 3);
  }
  DrawFileListFrame();
  if (fifty) {
    Paint(s.DiskStatusOrigin, 40, 10);
    Paint(s.PercentageOrigin, 77, 5);
    Paint(s.OptionsOrigin, 33, 8);
    Paint(s.DestDriveOrigin, 33, 5);
    if (Settings.SpeedGraph == 1) Paint(s.CopySpeedOrigin, 40, 8);
    ShowOptions();
  }
}
