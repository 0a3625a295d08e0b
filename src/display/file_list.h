// The File List, Input/Output Files and Options windows.
#pragma once

#include "platform/base/bounded_string.h"

// FileListRows[1] to [14]; [0] unused. A row holds a whole path.
inline PathString FileListRows[15];

void ClearFileList();
void DrawFileListFrame();
void PushFileList();
// Rewrites the newest row's mark with "[ERROR]" after its own verify found a
// difference.
void MarkFileListMismatch();
void ShowInOutFiles();
void ShowOptions();
