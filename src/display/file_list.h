// The File List, Input/Output Files and Options windows.
#pragma once

#include "records/windows.h"

void ClearFileList();
void DrawFileListFrame();
void PushFileList();
// Rewrites the newest row's mark with "[ERROR]" after its own verify found a
// difference.
void MarkFileListMismatch();
void ShowInOutFiles();
void ShowOptions();
