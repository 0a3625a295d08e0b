// SetScreenLayout fills ScreenLayout for the screen mode; DrawEmptyFrames
// paints the progress windows' bodies and shadows.
#pragma once

#include "records/windows.h"

void SetScreenLayout();
void DrawEmptyFrames();
