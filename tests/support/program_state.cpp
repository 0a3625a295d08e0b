/*
 * Assigns a fresh default value to the program's global records, then resets the platform services
 * through their own calls.
 */
#include "support/program_state.h"

#include "copy/block_copier.h"
#include "copy/engine_events.h"
#include "platform/dos/files.h"
#include "platform/system/log.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "records/catalogue.h"
#include "records/copy_stats.h"
#include "records/keys.h"
#include "records/run_state.h"
#include "records/settings.h"
#include "records/windows.h"

void ResetProgramState() {
  // Windows the last run queued for drawing are dropped with its state.
  platform::SetPendingDraw(nullptr);

  // Assigning {} brings back the member defaults of the type, so a field added to one of these
  // records is covered without a change here.
  Settings = {};
  SourcePath = "";
  DestPath = "";
  Startup = {};
  LastKey = 0;
  ErrorLines = {};
  RunState = {};
  CopyStats = {};
  Catalogue = {};
  ScreenLayout = {};
  SpeedHistory = {};
  FileListRows = {};
  FilePair = {};
  EngineEvents = {};

  platform::ResetFileServices();
  platform::ClearScriptedKeys();
  platform::ResetLog();
}
