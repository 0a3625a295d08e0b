#include "driver/copy_run.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "copy/block_copier.h"
#include "copy/engine_events.h"
#include "copy/verifier.h"
#include "display/disk_status.h"
#include "display/file_list.h"
#include "display/progress_panels.h"
#include "platform/dos/files.h"
#include "platform/system/clock.h"
#include "platform/system/log.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/terminal.h"
#include "records/copy_stats.h"
#include "records/keys.h"
#include "records/run_state.h"
#include "records/settings.h"
#include "screen/error_box.h"

namespace {

// The copy engine's reports, each drawn by the window it feeds.
constexpr EngineEventTable kToTheWindows{
    .PairOpen = ShowInOutFiles, .Phase = ShowDiskStatus, .BlockDone = ShowProgress};

// Attribute bytes as the destination test compares them: whole bytes, so a
// directory is 16 with no other bit and a plain file 32 with the archive bit
// alone.
constexpr std::uint8_t kPlainDirectory = platform::kDirectory;
constexpr std::uint8_t kPlainFile = platform::kArchive;

// DOS takes "/" as a separator just as "\".
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A probe that opened the file and could not close it again met a failure
// of the file system, not an answer.
void CheckProbeClosed(const platform::FileProbe& probe, std::string_view name) {
  if (probe.CloseResult != 0) platform::RunTimeError(probe.CloseResult, "close", platform::ExpandPath(name));
}

// Opens the source for its size (and identity); false when it does not
// open. Its descriptor is kept for the copy, which opens it next.
bool ProbeSource(std::string_view name, platform::FileProbe& probe) {
  platform::ProbeFile(name, probe, true);
  CheckProbeClosed(probe, name);
  return probe.Opens;
}

bool DecideCopy(const platform::FileProbe& source) {
  platform::FileProbe dest;
  // A source that opens is copied where nothing is there: the look at the
  // destination may then be its create.
  if (source.Opens) {
    platform::ProbeToCreate(DestPath.View(), dest, source.Mode);
  } else {
    platform::ProbeFile(DestPath.View(), dest);
  }
  // Copying a file onto itself would truncate it to nothing.
  if (platform::SameFile(source, dest)) return false;
  CheckProbeClosed(dest, DestPath.View());
  if (!dest.Opens) return true;
  if (Settings.OverwriteMode == "NEVER") return false;
  if (Settings.OverwriteMode == "SIZE") return dest.Size < CopyStats.BytesRemaining;
  return true;
}

void CopyCurrentFile() {
  PushFileList();
  CopyFile();
  CopyStats.BytesRemaining = CopyStats.FileSize;
  if (Settings.Verify == 1) {
    VerifyFile();
    if (CopyStats.VerifyMismatch == 1) {
      RunState.AnyVerifyMismatch = true;
      MarkFileListMismatch();
    }
  }
}

void SkipCurrentFile() {
  PathString skipped = "Skipped ";
  skipped.Append(SourcePath.View());
  SourcePath = skipped;
  CopyStats.TotalCopied += CopyStats.BytesRemaining;
  PushFileList();
  CopyStats.BytesRemaining = 0;
}

// The terminal window's title while copying, e.g. "TRAXO 42% C:\SRC\BIG.DAT":
// the run's total percentage, as the Percentage window counts it, and the
// file taken up.
bool CopyTitle(std::string& title) {
  const std::int64_t copied = CopyStats.TotalCopied, total = CopyStats.TotalBytes;
  std::int64_t percent = 100;
  if (copied <= 0 && total > 0) {
    percent = 0;
  } else if (copied < total) {
    // copied * 100 overflows only beyond 92 PB.
    percent = copied <= INT64_MAX / 100 ? copied * 100 / total : copied / (total / 100);
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, percent).ptr;
  title = "TRAXO ";
  title.append(digits, end);
  title += "% ";
  title += SourcePath.View();
  return true;
}

// The log line of a file that is done: its names as the Input/Output Files
// window shows them, what became of it and, with verify on, the verdict.
void LogFile(const std::string& source, const std::string& dest) {
  static std::string line;  // kept, so a line costs no allocation
  line = source;
  line += " -> ";
  line += dest;
  if (!RunState.ShouldCopy) {
    line += " skipped";
  } else {
    line += " copied";
    if (Settings.Verify == 1) {
      line += CopyStats.VerifyMismatch == 1 ? ", verify ERROR" : ", verify OK";
    }
  }
  platform::LogLine(line);
}

// On the destination side host names match exactly: a copy into a directory
// is its source's host name there, a destination file the name as typed. A
// file whose name differs only in case is another file. The very text of
// the source names the source.
void NameDestination(const platform::FileProbe& source, bool intoDirectory) {
  if ((intoDirectory || DestPath == SourcePath) && !source.HostName.empty()) {
    platform::NameExactly(DestPath.View(), source.HostName);
  } else {
    platform::NameExactly(DestPath.View(), platform::WrittenName(DestPath.View()));
  }
}

// The destination's text before a file's name, when it is a directory.
PathString DestPrefix() {
  PathString prefix = RunState.DestBase;
  if (prefix == ".") prefix = ".\\";
  return prefix;
}

void HandleEntry(const CatalogueEntry& entry) {
  const BoundedString<12> name = EntryFileName(entry);

  SourcePath = RunState.SourcePrefix;
  SourcePath.Append(name.View());

  DestPath = DestPrefix();
  const bool intoDirectory = IsSeparator(DestPath.Last());
  if (intoDirectory) DestPath.Append(name.View());

  platform::FileProbe source;
  if (ProbeSource(SourcePath.View(), source)) {
    CopyStats.BytesRemaining = source.Size;
    CopyStats.FileSize = source.Size;
  }
  NameDestination(source, intoDirectory);

  // Taken before a skip puts "Skipped " in front of the source; only a run
  // that logs pays for the expansion.
  const bool logging = platform::LogEnabled();
  static std::string loggedSource, loggedDest;
  if (logging) {
    platform::ExpandPathInto(SourcePath.View(), loggedSource);
    platform::ExpandPathInto(DestPath.View(), loggedDest);
  }

  RunState.ShouldCopy = DecideCopy(source) ? 1 : 0;
  if (RunState.ShouldCopy) {
    CopyCurrentFile();
  } else {
    SkipCurrentFile();
  }
  if (logging) LogFile(loggedSource, loggedDest);
}

// The tagged entries in the order the run takes them, for copying ahead.
std::vector<std::uint32_t>& RunOrder() {
  static std::vector<std::uint32_t> order;
  return order;
}

platform::AheadFile RunFile(std::size_t n) {
  const std::uint32_t entry = RunOrder()[n];
  return {EntryFileName(Catalogue.Entries[entry]), Catalogue.EntrySizes[entry]};
}

// Many small files into a directory go faster when the next few are copied
// beside the one shown; a verify reads each copy back right after it, so
// that run copies one at a time.
void StartCopyingAhead() {
  const PathString prefix = DestPrefix();
  if (Settings.Verify == 1 || !IsSeparator(prefix.Last())) return;
  std::vector<std::uint32_t>& order = RunOrder();
  order.clear();
  for (std::uint32_t i = 1; i <= Catalogue.EntryCount; ++i) {
    if (EntryTagged(Catalogue.Entries[i])) order.push_back(i);
  }
  platform::StartCopyAhead(RunState.SourcePrefix.View(), prefix.View(), order.size(), RunFile);
}

}  // namespace

void StopWithBox(int mode, std::string_view line1, std::string_view line2, std::string_view line3,
                 std::uint8_t lines) {
  RunState.RunStopped = 1;
  platform::SetScreenMode(mode);
  ErrorLines[1] = line1;
  ErrorLines[2] = line2;
  if (lines >= 3) ErrorLines[3] = line3;
  ShowErrorBox(lines);
}

void CheckDestination() {
  PathString& destBase = RunState.DestBase;
  // Two or more parameters but a single name: there is nothing to copy to.
  if (destBase.Empty()) {
    StopWithBox(Startup.SavedMode, "No destination given!", "Please name a destination directory or file!",
                "", 2);
    return;
  }

  // A bare drive ("C:") is that drive's current directory; a separator put
  // right behind it would name its root instead.
  if (destBase.Length() == 2 && destBase.At(2) == ':') destBase.Append('.');
  const std::string written = platform::WrittenName(destBase.View());
  std::string expanded = platform::ExpandPath(destBase.View());
  if (!expanded.empty() && IsSeparator(expanded.back())) {
    expanded.pop_back();
    // A root named without a separator at its end ("\.", ".." or "." near
    // the root) is a directory like any other, so its files go inside it.
    if (!IsSeparator(destBase.Last())) destBase.Append('\\');
  } else {
    destBase.Append('\\');
  }

  // A file is the destination only under the very name typed; one whose
  // name differs only in case is another file, and counts as nothing found.
  platform::SearchRec search;
  const bool found = platform::FindFirst(expanded, platform::kDirectory, search) == 0 &&
                     ((search.Found.Attr & platform::kDirectory) != 0 || search.Found.HostName == written);
  const std::uint8_t attr = found ? search.Found.Attr : kPlainFile;
  if (attr == kPlainFile) destBase.Truncate(destBase.Length() - 1);

  if (attr != kPlainDirectory && IsSeparator(DestPath.Last())) {
    StopWithBox(Startup.SavedMode, "Destination directory does not exist!",
                "Please specify a valid (existing) directory!", "", 2);
  }
  if (destBase.Pos("*") != 0 || destBase.Pos("?") != 0) {
    StopWithBox(Startup.SavedMode, "Destination not found!",
                "You probably used wildcards (\"*\" and \"?\") in your destination",
                "I can't copy to a file I can't open! Please don't use wildcards", 3);
  }
  if (attr == kPlainFile && CopyStats.FileCount != 1) {
    StopWithBox(platform::kMode25Lines, "Multiple files into 1 Destination File!",
                "You Can't  copy multiple files into 1 destination file.",
                "For Multiple files copying use an directory as destination!", 3);
  }
  if (RunState.RunStopped && CopyStats.FileCount == 0) {
    StopWithBox(platform::kMode25Lines, "No source file(s) Found !", "Make sure that your path is correct",
                "Make sure that there are files in the path", 3);
    RunState.NoSourceBoxShown = true;
  }
}

void ConnectEngineToWindows() { EngineEvents = kToTheWindows; }

void CopyRun() {
  ConnectEngineToWindows();
  CopyStats.SpeedSum = 0;
  CopyStats.SpeedSamples = 0;
  LastKey = kNoKey;
  CopyStats.TotalCopied = 0;
  CopyStats.FilesCopied = 0;
  ClearFileList();

  if (DestPath == "\\" || DestPath == "/") DestPath = "\\.";
  RunState.SourcePattern = SourcePath;
  RunState.DestBase = DestPath;
  CopyStats.TotalBytes = Catalogue.TaggedBytes;
  CopyStats.FileCount = Catalogue.TaggedCount;

  CheckDestination();
  if (RunState.RunStopped) return;

  const platform::ClockTime now = platform::TimeOfDayNow();
  CopyStats.ClockNow = TimeOfDay{now.Hours, now.Minutes, now.Seconds, now.Hundredths};
  CopyStats.RunStart = static_cast<std::int32_t>(now.Hours) * 3600 + now.Minutes * 60 + now.Seconds;

  const std::string expandedSource = platform::ExpandPath(RunState.SourcePattern.View());
  const std::size_t lastBackslash = expandedSource.rfind('\\');
  RunState.SourcePrefix = std::string_view(expandedSource).substr(0, lastBackslash + 1);

  platform::SetTitleSource(CopyTitle);
  StartCopyingAhead();
  std::uint32_t i = 1;
  do {
    while (i <= Catalogue.EntryCount && !EntryTagged(Catalogue.Entries[i])) ++i;
    if (i <= Catalogue.EntryCount) {
      const std::uint32_t entry = i;
      ++i;
      HandleEntry(Catalogue.Entries[entry]);
    }
    if (platform::KeyPressed()) {
      LastKey = platform::ReadKey();
      // Any key but Esc is forgotten, so the block loops run on as usual.
      if (LastKey != kEscKey) LastKey = kNoKey;
    }
  } while (i <= Catalogue.EntryCount && LastKey != kEscKey);
  platform::StopCopyAhead();
}
