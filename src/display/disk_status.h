// The Disk Status window: READING, WRITING, VERIFYING or DONE.
#pragma once

#include "records/disk_phase.h"

void ShowDiskStatus(DiskPhase phase);
