#include "display/file_list.h"

#include <array>
#include <string>

#include "display/deferred_draw.h"
#include "display/window_image.h"
#include "platform/dos/files.h"
#include "platform/system/break.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "records/copy_stats.h"
#include "records/settings.h"
#include "records/windows.h"
#include "screen/cp437.h"
#include "screen/text_window.h"

namespace {

constexpr std::size_t kRowWidth = 38;
constexpr std::size_t kMarkAt = 31;  // the mark fills the last seven columns
constexpr std::size_t kNameWidth = 61;

int Height(const ScreenLayoutRecord& s) {
  const int height = s.FileListHeight;
  return height > 14 ? 14 : height;
}

int Height() { return Height(ScreenLayout); }

void PutRow(const ScreenLayoutRecord& s, int i) {
  if (FileListRows[i].Empty()) return;  // the frame's blanks show
  WriteAt(static_cast<std::uint8_t>(s.FileListOrigin.Column + 1),
          static_cast<std::uint8_t>(s.FileListOrigin.Row + i), s.PanelForeground, s.PanelBackground,
          FileListRows[i]);
}

void SetMark(PathString& row, std::string_view mark) {
  row.Truncate(kMarkAt);
  row += mark;
}

// The expanded name, fitted to the window: padded to 61 characters, or, when
// longer, "..." and its last 58 so the right frame line stays in place.
BoundedString<80> FittedName(const PathString& path) {
  const std::string expanded = platform::ExpandPath(path);
  std::string_view name = expanded;
  BoundedString<80> fitted;
  if (name.size() > kNameWidth) {
    fitted = "...";
    fitted += name.substr(name.size() - (kNameWidth - 3));
  } else {
    fitted = name;
    fitted.PadTo(kNameWidth);
  }
  return fitted;
}

// The rows as they stand, drawn when the screen is next looked at. A push
// only adds to what the queued drawing shows; a clear or a mark has what is
// pending drawn first, so each row comes out as it would have at once.
struct FileListView {
  DrawContext Context;
  // Each row's text has an id of its own that moves up with it, so the
  // window's kept cells know which text a row holds: after a push they move
  // up with their rows, and only the newest row is made again.
  std::array<std::uint64_t, 15> RowIds{};
  std::uint64_t LastId = 0;
  int Pushes = 0;  // since the window was last drawn
};

FileListView FileListToShow;

void DrawFileListNow() {
  static WindowImage<kRowWidth, 14> image;
  const ScreenLayoutRecord& s = FileListToShow.Context.Layout;
  const std::uint8_t attr = platform::ColourAttr(s.PanelForeground, s.PanelBackground);
  const int height = Height(s);
  if (FileListToShow.Pushes > 0) image.Scroll(FileListToShow.Pushes, height);
  FileListToShow.Pushes = 0;
  for (int i = 1; i <= height; ++i)
    image.Row(i - 1, FileListRows[i], attr, &FileListToShow.RowIds, FileListToShow.RowIds[i]);
  // An empty row writes nothing, so the frame's blanks show.
  std::uint32_t inUse = 0;
  for (int i = 1; i <= height; ++i) {
    if (!FileListRows[i].Empty()) inUse |= 1u << (i - 1);
  }
  image.Draw(static_cast<std::uint8_t>(s.FileListOrigin.Column + 1),
             static_cast<std::uint8_t>(s.FileListOrigin.Row + 1), inUse);
}

// The input and output rows last asked for.
struct InOutView {
  DrawContext Context;
  BoundedString<80> Input;
  BoundedString<80> Output;
  std::uint64_t Changes = 0;  // counts the names asked for
};

InOutView InOutToShow;

void DrawInOutFilesNow() {
  static WindowImage<77, 4> image;
  const ScreenLayoutRecord& s = InOutToShow.Context.Layout;
  const std::uint8_t attr = platform::ColourAttr(s.PanelForeground, s.PanelBackground);
  image.Row(0, Cp437("╒═══════════════════════════════════════════════════════════════════════════╕"), attr);
  image.Row(1, InOutToShow.Input, attr, &InOutToShow.Input, InOutToShow.Changes);
  image.Row(2, InOutToShow.Output, attr, &InOutToShow.Output, InOutToShow.Changes);
  image.Row(3, Cp437("╘═══════════════════════════════════════════════════════════════════════════╛"), attr);
  image.Draw(s.InOutFilesOrigin.Column, s.InOutFilesOrigin.Row);
}

}  // namespace

void ClearFileList() {
  platform::SettlePendingDraw();
  for (int i = 1; i <= Height(); ++i) {
    FileListRows[i] = "";
    FileListToShow.RowIds[i] = ++FileListToShow.LastId;
  }
}

void DrawFileListFrame() {
  const int column = platform::WhereX(), row = platform::WhereY();
  const ScreenLayoutRecord& s = ScreenLayout;
  const std::uint8_t x = s.FileListOrigin.Column, y = s.FileListOrigin.Row;
  const int height = Height();
  WriteAt(x, y, 11, 1, Cp437("╒═════════════≡File List≡══════════════╕"));
  for (int r = 1; r <= height; ++r) {
    WriteAt(x, static_cast<std::uint8_t>(y + r), 11, 1, Cp437("│                                      │"));
  }
  WriteAt(x, static_cast<std::uint8_t>(y + height + 1), 11, 1,
          Cp437("╘══════════════════════════════════════╛"));
  platform::GotoXY(column, row);
}

void PushFileList() {
  const int height = Height();
  if (height >= 1) {
    for (int i = 2; i <= height; ++i) {
      FileListRows[i - 1] = FileListRows[i];
      FileListToShow.RowIds[i - 1] = FileListToShow.RowIds[i];
    }
    FileListToShow.RowIds[height] = ++FileListToShow.LastId;
    ++FileListToShow.Pushes;
    PathString& newest = FileListRows[height];
    if (SourcePath.Length() > kRowWidth) {
      newest = "...";
      newest += SourcePath.View().substr(SourcePath.Length() - (kRowWidth - 3));
    } else {
      newest = SourcePath;
      newest.PadTo(kRowWidth);
    }
    // The row shows this file's own verify result: "[OK]" until its verify
    // finds a difference (MarkFileListMismatch).
    if (Settings.Verify == 1) SetMark(newest, "   [OK]");
    FileListToShow.Context = DrawContext::Now();
    DeferDraw(DrawFileListNow);
    // The cursor goes where writing the newest row would leave it.
    const ScreenLayoutRecord& s = ScreenLayout;
    platform::GotoXY(s.FileListOrigin.Column + 1 + static_cast<int>(newest.Length()),
                     s.FileListOrigin.Row + height);
  }
  ++CopyStats.FilesCopied;
  platform::TerminalTick();
}

void MarkFileListMismatch() {
  const int height = Height();
  if (height < 1 || Settings.Verify != 1 || FileListRows[height].Empty()) return;
  platform::SettlePendingDraw();
  const int column = platform::WhereX(), row = platform::WhereY();
  SetMark(FileListRows[height], "[ERROR]");
  FileListToShow.RowIds[height] = ++FileListToShow.LastId;
  PutRow(ScreenLayout, height);
  platform::GotoXY(column, row);
}

void ShowInOutFiles() {
  // Ctrl-C is noticed here as it was when the rows were written at once.
  platform::CheckBreak();
  constexpr auto kSide = Cp437("│");
  InOutToShow.Context = DrawContext::Now();
  // The names are fitted now, as they stand now.
  InOutToShow.Input = Cp437("│  Input File: ");
  InOutToShow.Input += FittedName(SourcePath);
  InOutToShow.Input += kSide;
  InOutToShow.Output = Cp437("│ Output File: ");
  InOutToShow.Output += FittedName(DestPath);
  InOutToShow.Output += kSide;
  ++InOutToShow.Changes;
  DeferDraw(DrawInOutFilesNow);
  platform::TerminalTick();
}

void ShowOptions() {
  const int column = platform::WhereX(), row = platform::WhereY();
  const ScreenLayoutRecord& s = ScreenLayout;
  const std::uint8_t x = s.OptionsOrigin.Column, y = s.OptionsOrigin.Row;
  constexpr auto kSide = Cp437("│");
  // The five characters from position 7 × flag: "NO   " for 0, "YES  " for 1.
  auto word = [](std::uint8_t flag) { return BoundedString<16>::Substring("NO   /YES  ", 7L * flag, 5); };
  auto flagRow = [&](int offset, std::string_view label, std::uint8_t flag) {
    BoundedString<80> line(label);
    line += word(flag);
    line += "      ";
    line += kSide;
    WriteAt(x, static_cast<std::uint8_t>(y + offset), 11, 1, line);
  };

  WriteAt(x, y, 11, 1, Cp437("╒════════≡TRAXO Options≡════════╕"));
  flagRow(1, Cp437("│            Verify: "), Settings.Verify);
  BoundedString<80> line(Cp437("│ Overwrite Warning: "));
  BoundedString<16> mode(Settings.OverwriteMode);
  mode += "     ";
  line += mode.Copy(1, 6);
  line += "     ";
  line += kSide;
  WriteAt(x, static_cast<std::uint8_t>(y + 2), 11, 1, line);
  flagRow(3, Cp437("│    Subdirectories: "), Settings.Subdirectories);
  flagRow(4, Cp437("│Graphics CopySpeed: "), Settings.SpeedGraph);
  flagRow(5, Cp437("│     File Selector: "), Settings.FileSelector);
  flagRow(6, Cp437("│ Current time/date: "), Settings.TimeDate);
  WriteAt(x, static_cast<std::uint8_t>(y + 7), 11, 1, Cp437("╘═══════════════════════════════╛"));
  platform::GotoXY(column, row);
}
