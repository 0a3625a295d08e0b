#include "display/screen_layout.h"

#include "display/file_list.h"
#include "records/settings.h"
#include "screen/text_window.h"

namespace {

// The two layouts column for column: the origins (column, row) of In/Out
// Files, Current File, Percentage, Disk Status, Total Files, Options, File
// List, Destination Drive and Copy Speed; the panel colours 11 on 1, the File
// List height, the shadow colour 8 and the screen colour 3.
// clang-format off
constexpr ScreenLayoutRecord kFiftyLines{
    {2, 3}, {2, 8}, {2, 45},  {39, 8}, {2, 19}, {2, 30}, {39, 19}, {2, 39},  {39, 36}, 11, 1, 14, 8, 3};
constexpr ScreenLayoutRecord kTwentyFiveLines{
    {2, 3}, {2, 7}, {39, 20}, {39, 8}, {2, 17}, {2, 28}, {39, 12}, {39, 21}, {39, 36}, 11, 1,  5, 8, 3};
// clang-format on

// The height passed is the window's row count less one: DrawWindow paints
// rows row to row + height.
void Paint(Origin origin, std::uint8_t width, int rows) {
  const ScreenLayoutRecord& s = ScreenLayout;
  DrawWindow(origin.Column, origin.Row, width, static_cast<std::uint8_t>(rows - 1), s.PanelBackground,
             s.ShadowColour, s.ScreenBackground);
}

}  // namespace

void SetScreenLayout() { ScreenLayout = Settings.FiftyLines == 1 ? kFiftyLines : kTwentyFiveLines; }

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
