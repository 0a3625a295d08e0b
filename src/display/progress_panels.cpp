#include "display/progress_panels.h"

#include <algorithm>
#include <cstring>

#include "display/deferred_draw.h"
#include "display/speed_graph.h"
#include "display/window_image.h"
#include "platform/system/break.h"
#include "platform/system/clock.h"
#include "platform/system/disk_space.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "records/copy_stats.h"
#include "records/settings.h"
#include "records/windows.h"
#include "screen/cp437.h"
#include "screen/text_window.h"

namespace {

using Row = BoundedString<80>;

constexpr auto kSide = Cp437("│");
constexpr auto kBottom33 = Cp437("╘═══════════════════════════════╛");
constexpr std::int32_t kSecondsPerDay = 24 * 3600;
constexpr char kBarDone = Cp437Char(U'▓');
constexpr char kBarToDo = Cp437Char(U'░');

// The cells of the three-digit groups of 0 to 999 in one colour, with
// leading zeros and with leading blanks, each with a blank after it, and
// four blanks: a count's new text is laid straight into its window's cells,
// one copy of four cells a group.
struct GroupCells {
  int Attr = -1;
  platform::Cell Zeros[1000][4];
  platform::Cell Blanks[1000][4];
  platform::Cell None[4];
};

GroupCells Groups;

const GroupCells& GroupCellsIn(std::uint8_t attr) {
  if (Groups.Attr == attr) return Groups;
  const auto& groups = number_text::kDigitGroups;
  for (int n = 0; n < 1000; ++n) {
    for (int i = 0; i < 4; ++i) {
      Groups.Zeros[n][i] = platform::Cell{static_cast<std::uint8_t>(groups.Zeros[n][i]), attr};
      Groups.Blanks[n][i] = platform::Cell{static_cast<std::uint8_t>(groups.Blanks[n][i]), attr};
    }
  }
  for (platform::Cell& cell : Groups.None) cell = platform::Cell{' ', attr};
  Groups.Attr = attr;
  return Groups;
}

// The cells of NineWideGroups' text of 0 to 999999999, with gap 1 the
// thousands marks between the groups shown, as GroupThousandsInto and
// RightAlignedInto lay it: 11 cells or 9, and a blank in `attr` after them
// (the groups are copied four cells at a time, in order, each over the
// blank of the one before).
void NineWideCells(platform::Cell* out, std::uint32_t value, int gap, std::uint8_t attr) {
  const GroupCells& g = GroupCellsIn(attr);
  const std::uint32_t high = value / 1000000, rest = value % 1000000;
  const std::uint32_t middle = rest / 1000, low = rest % 1000;
  const platform::Cell* first = high != 0 ? g.Blanks[high] : g.None;
  const platform::Cell* second = high != 0 ? g.Zeros[middle] : middle != 0 ? g.Blanks[middle] : g.None;
  const platform::Cell* third = high != 0 || middle != 0 ? g.Zeros[low] : g.Blanks[low];
  std::memcpy(out, first, sizeof g.None);
  std::memcpy(out + 3 + gap, second, sizeof g.None);
  std::memcpy(out + 6 + 2 * gap, third, sizeof g.None);
  if (gap != 0) {
    out[3].Char = high != 0 ? '.' : ' ';
    out[7].Char = high != 0 || middle != 0 ? '.' : ' ';
  }
}

// A window row of label, value text and end, kept with the value it shows.
// Most values stay the same from one block to the next, and their rows stay
// as they are; when a value changes to a text of the same length, only its
// characters are made again. Each row of the windows has its own, with its
// own label and end, so a row never depends on anything but its value.
struct KeptRow {
  bool Known = false;
  bool Direct = false;  // a count's cells can be laid over the row's own
  std::uint8_t Attr = 0;
  std::uint64_t Changes = 0;  // how often its row was made again
  std::int64_t Value = 0;
  std::size_t ValueAt = 0, ValueLength = 0, Length = 0;
  char Text[128];

  // A count of 0 to 999999999 in the nine-wide form (`gap` 0) or grouped
  // (`gap` 1), `format` the same text for other values: a new count in a
  // field of its width is laid straight into the window's cells.
  template <typename Image, typename Format>
  [[gnu::always_inline]] void ShowCount(Image& image, int r, std::uint8_t attr, std::int64_t value,
                                        std::string_view label, std::string_view end, int gap,
                                        Format format) {
    if (value == Value && attr == Attr && Known) return;
    const std::size_t width = gap != 0 ? 11 : 9;
    if (Direct && attr == Attr && ValueLength == width && static_cast<std::uint64_t>(value) <= 999999999) {
      Value = value;
      NineWideCells(image.CellsOver(r, static_cast<int>(ValueAt)), static_cast<std::uint32_t>(value), gap,
                    attr);
      image.Laid(r, static_cast<int>(ValueAt), static_cast<int>(width));
      return;
    }
    ShowApart(image, r, attr, value, label, end, format);
  }

  // `format(out, value)` writes the value's text (at most 80 characters)
  // and gives its length.
  template <typename Image, typename Format>
  [[gnu::always_inline]] void Show(Image& image, int r, std::uint8_t attr, std::int64_t value,
                                   std::string_view label, std::string_view end, Format format) {
    if (Known && value == Value && attr == Attr) return;
    char shown[80];
    const std::size_t length = format(shown, value);
    Value = value;
    if (Known && attr == Attr && length == ValueLength && ValueAt + length <= kImageWidth<Image>) {
      // Only a row wider than its window is written from the text itself.
      if (Length > kImageWidth<Image>) std::memcpy(Text + ValueAt, shown, length);
      image.Over(r, static_cast<int>(ValueAt), std::string_view(shown, length), attr);
      return;
    }
    Length = 0;
    Add(label);
    ValueAt = Length;
    Add(std::string_view(shown, length));
    ValueLength = Length - ValueAt;
    Add(end);
    Known = true;
    Attr = attr;
    ++Changes;
    // The cell after the value is the end's blank, which a count's groups,
    // copied four cells at a time, write again as it stands.
    Direct = Length <= kImageWidth<Image> && ValueAt + ValueLength < Length &&
             Text[ValueAt + ValueLength] == ' ';
    image.Row(r, std::string_view(Text, Length), attr, this, Changes);
  }

 private:
  // The row made again, out of the line of the draw: it happens seldom.
  template <typename Image, typename Format>
  [[gnu::noinline]] void ShowApart(Image& image, int r, std::uint8_t attr, std::int64_t value,
                                   std::string_view label, std::string_view end, Format format) {
    Show(image, r, attr, value, label, end, format);
  }

  template <typename Image>
  static constexpr std::size_t kImageWidth = Image::kWidth;

  void Add(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof Text - Length);
    std::memcpy(Text + Length, text.data(), n);
    Length += n;
  }
};

// A text made as a string, written out for a row that changes seldom.
template <typename Text>
std::size_t CopyOut(char* out, const Text& text) {
  const std::string_view view = text;
  const std::size_t n = std::min<std::size_t>(view.size(), 80);
  std::memcpy(out, view.data(), n);
  return n;
}

// A window being drawn into its image, in the panel's colours.
template <typename Image>
struct Window {
  Image& Cells;
  std::uint8_t Attr;
  void Put(int offset, std::string_view text) { Cells.Row(offset, text, Attr); }
};

template <typename Image>
Window<Image> InPanel(Image& image, const ScreenLayoutRecord& layout) {
  return Window<Image>{image, platform::ColourAttr(layout.PanelForeground, layout.PanelBackground)};
}

constexpr auto kRowEnd = Cp437(" │");

template <typename W>
[[gnu::always_inline]] inline void PutGrouped(KeptRow& kept, W& w, int offset, std::string_view label,
                                              std::int64_t value) {
  kept.ShowCount(w.Cells, offset, w.Attr, value, label, kRowEnd, 1,
                 [](char* out, std::int64_t v) { return GroupThousandsInto(out, v); });
}

template <typename W>
[[gnu::always_inline]] inline void PutAligned(KeptRow& kept, W& w, int offset, std::string_view label,
                                              std::int64_t value) {
  kept.ShowCount(w.Cells, offset, w.Attr, value, label, kRowEnd, 0,
                 [](char* out, std::int64_t v) { return RightAlignedInto(out, v, 9); });
}

// The quotient rounded to the nearest whole number, halves away from zero.
std::int64_t RoundedQuotient(std::int64_t sum, std::int64_t samples) {
  if (samples <= 0) return 0;
  const std::int64_t quotient = sum / samples, rest = sum % samples;
  if (rest >= 0 ? rest >= samples - rest : -rest >= samples + rest) {
    return sum < 0 ? quotient - 1 : quotient + 1;
  }
  return quotient;
}

// part * 100 div whole, truncated and kept within 0 to 100. Only called after a
// block has moved, so a whole of 0 or less (files that grew after the scan)
// counts as done.
int Percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 100;
  if (part <= 0) return 0;
  if (part >= whole) return 100;
  // part < whole, so part * 100 overflows only for wholes beyond 92 PB.
  const std::int64_t percent = part <= INT64_MAX / 100 ? part * 100 / whole : part / (whole / 100);
  return percent > 100 ? 100 : static_cast<int>(percent);
}

// "   " and hours, minutes and seconds of at least two digits.
BoundedString<32> TimeText(std::int64_t seconds) {
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = (seconds - hours * 3600) / 60;
  const std::int64_t rest = seconds - hours * 3600 - minutes * 60;
  BoundedString<32> text("   ");
  auto part = [&text](std::int64_t value) {
    if (value >= 0 && value < 10) text += '0';
    text += RightAligned(value, 0);
  };
  part(hours);
  text += ':';
  part(minutes);
  text += ':';
  part(rest);
  return text;
}

template <typename W>
[[gnu::always_inline]] inline void PutTime(KeptRow& kept, W& w, int offset, std::string_view label,
                                           std::int64_t seconds) {
  kept.Show(w.Cells, offset, w.Attr, seconds, label, kRowEnd,
            [](char* out, std::int64_t v) { return CopyOut(out, TimeText(v)); });
}

// The bar, the three-wide percentage and "%│".
template <typename W>
[[gnu::always_inline]] inline void PutBar(KeptRow& kept, W& w, int offset, std::string_view label,
                                          int percent, int width) {
  kept.Show(w.Cells, offset, w.Attr, percent, label, kSide, [width](char* out, std::int64_t value) {
    char bar[80];
    const int done = static_cast<int>(value) * width / 100;
    std::memset(bar, kBarDone, static_cast<std::size_t>(done));
    std::memset(bar + done, kBarToDo, static_cast<std::size_t>(width - done));
    Row row(std::string_view(bar, static_cast<std::size_t>(width)));
    row += RightAligned(value, 3);
    row += '%';
    return CopyOut(out, row);
  });
}

// What the windows show, as it stood when they were last asked for: drawn
// when the screen is next looked at.
struct ProgressView {
  DrawContext Context;
  CopyStatsRecord Stats;
  std::int64_t BlockSize = 0;
  platform::ClockTime Now;
  char DriveLetter = '\0';
  std::int64_t Capacity = 0;
  std::int64_t Free = 0;
  SpeedGraphHeights Graph;
};

ProgressView ProgressToShow;

// What a window's rows that change only between files were last made from,
// with the colours: while these stay, those rows and the frame lines are
// left as they are, unchecked.
struct FileInputs {
  std::int64_t First = -1, Second = -1, Third = -1;
  int Attr = -1;
  bool operator==(const FileInputs&) const = default;
};

// The two windows of counts, kept at namespace scope: a static in the
// function would cost a check of its guard at every draw.
struct CurrentFileRows {
  KeptRow FileSize, BlockNumber, Size, BlocksCopied, BytesCopied, BytesLeft, Speed;
  WindowImage<33, 10> Image;
  FileInputs Made;
};
CurrentFileRows CurrentFile;

struct TotalFilesRows {
  KeptRow Files, TotalSize, FilesCopied, FilesLeft, BytesCopied, BytesLeft, ElapsedTime, EstimatedTime;
  WindowImage<33, 10> Image;
  FileInputs Made;
};
TotalFilesRows TotalFiles;

void CurrentFileWindow(std::int64_t blockSize) {
  auto& [fileSize, blockNumber, size, blocksCopied, bytesCopied, bytesLeft, speed, image, made] = CurrentFile;
  static constexpr auto kTop = Cp437("╒═════════≡Current File≡════════╕");
  static constexpr auto kRule = Cp437("├───────────────────────────────┤");
  const ScreenLayoutRecord& layout = ProgressToShow.Context.Layout;
  image.Begin(layout.CurrentFileOrigin.Column, layout.CurrentFileOrigin.Row);
  auto o = InPanel(image, layout);
  const CopyStatsRecord& c = ProgressToShow.Stats;
  const FileInputs inputs{c.FileSize, blockSize, 0, o.Attr};
  if (!(inputs == made)) {
    made = inputs;
    o.Put(0, kTop);
    PutGrouped(fileSize, o, 1, Cp437("│        File Size: "), c.FileSize);
    o.Put(2, kRule);
    PutAligned(size, o, 4, Cp437("│       Block Size:   "), blockSize);
    o.Put(9, kBottom33);
  }
  PutAligned(blockNumber, o, 3, Cp437("│     Block Number:   "), c.BlockNumber);
  PutAligned(blocksCopied, o, 5, Cp437("│    Blocks Copied:   "), c.BlockNumber);
  PutGrouped(bytesCopied, o, 6, Cp437("│     Bytes Copied: "), c.FileSize - c.BytesRemaining);
  PutGrouped(bytesLeft, o, 7, Cp437("│  Bytes Remaining: "), c.BytesRemaining);
  PutAligned(speed, o, 8, Cp437("│CopySpeed(Kb/Sec):   "), RoundedQuotient(c.SpeedSum, c.SpeedSamples));
  image.Draw(layout.CurrentFileOrigin.Column, layout.CurrentFileOrigin.Row);
}

void TotalFilesWindow() {
  auto& [files, totalSize, filesCopied, filesLeft, bytesCopied, bytesLeft, elapsedTime, estimatedTime, image,
         made] = TotalFiles;
  static constexpr auto kTop = Cp437("╒══════════≡Total Files≡════════╕");
  const ScreenLayoutRecord& layout = ProgressToShow.Context.Layout;
  image.Begin(layout.TotalFilesOrigin.Column, layout.TotalFilesOrigin.Row);
  auto o = InPanel(image, layout);
  const CopyStatsRecord& c = ProgressToShow.Stats;
  const FileInputs inputs{c.FileCount, c.TotalBytes, c.FilesCopied, o.Attr};
  if (!(inputs == made)) {
    made = inputs;
    o.Put(0, kTop);
    PutAligned(files, o, 1, Cp437("│  Number of Files:   "), c.FileCount);
    PutGrouped(totalSize, o, 2, Cp437("│  Total File Size: "), c.TotalBytes);
    PutAligned(filesCopied, o, 3, Cp437("│     Files Copied:   "), c.FilesCopied);
    PutAligned(filesLeft, o, 4, Cp437("│  Files Remaining:   "),
               static_cast<std::int64_t>(c.FileCount) - c.FilesCopied);
    o.Put(9, kBottom33);
  }
  PutGrouped(bytesCopied, o, 5, Cp437("│     Bytes Copied: "), c.TotalCopied);
  PutGrouped(bytesLeft, o, 6, Cp437("│  Bytes Remaining: "), c.TotalBytes - c.TotalCopied);

  const platform::ClockTime& now = ProgressToShow.Now;
  const std::int32_t seconds = now.Hours * 3600 + now.Minutes * 60 + now.Seconds;
  std::int32_t elapsed = seconds - c.RunStart;
  // Both readings are seconds since midnight; a run that passed it is a day on.
  if (elapsed < 0) elapsed += kSecondsPerDay;
  PutTime(elapsedTime, o, 7, Cp437("│     Elapsed time: "), elapsed);

  std::int64_t estimated = elapsed;
  if (c.SpeedSamples != 0) {
    const std::int64_t average = c.SpeedSum / c.SpeedSamples;
    if (average != 0) estimated = c.TotalBytes / (average * 1000);
  }
  PutTime(estimatedTime, o, 8, Cp437("│   Estimated time: "), estimated);
  image.Draw(layout.TotalFilesOrigin.Column, layout.TotalFilesOrigin.Row);
}

// The Percentage window in one of its widths: 77 columns on 50 lines, 40 on
// 25, its bars 12 columns narrower.
template <int Width>
struct PercentageForm {
  WindowImage<Width, 5> Image;
  KeptRow File, Total;
  struct Inputs {
    int FilePercent, TotalPercent;
    std::uint8_t Attr;
    bool operator==(const Inputs&) const = default;
  };
  DrawnFrom<Inputs> Drawn;

  void Draw(const ScreenLayoutRecord& layout, std::string_view top, std::string_view title,
            std::string_view bottom, int filePercent, int totalPercent) {
    auto o = InPanel(Image, layout);
    const Origin at = layout.PercentageOrigin;
    if (Drawn.Same(Inputs{filePercent, totalPercent, o.Attr}, Image, at.Column, at.Row)) return;
    o.Put(0, top);
    o.Put(1, title);
    PutBar(File, o, 2, Cp437("│ File:"), filePercent, Width - 12);
    PutBar(Total, o, 3, Cp437("│Total:"), totalPercent, Width - 12);
    o.Put(4, bottom);
    Image.Draw(layout.PercentageOrigin.Column, layout.PercentageOrigin.Row);
  }
};

void PercentageWindow() {
  static PercentageForm<77> wide;
  static PercentageForm<40> narrow;
  const ScreenLayoutRecord& layout = ProgressToShow.Context.Layout;
  const CopyStatsRecord& c = ProgressToShow.Stats;
  const int filePercent = Percent(c.FileSize - c.BytesRemaining, c.FileSize);
  const int totalPercent = Percent(c.TotalCopied, c.TotalBytes);
  if (ProgressToShow.Context.FiftyLines == 1) {
    static constexpr auto kTop = Cp437(
        "╒═══════════════════════════════════════════════════════════════════════════╕");
    static constexpr auto kTitle = Cp437(
        "│Percentage Completed:                                                      │");
    static constexpr auto kBottom = Cp437(
        "╘═══════════════════════════════════════════════════════════════════════════╛");
    narrow.Image.Forget();  // the two forms take the same place
    wide.Draw(layout, kTop, kTitle, kBottom, filePercent, totalPercent);
  } else {
    static constexpr auto kTop = Cp437("╒══════════════════════════════════════╕");
    static constexpr auto kTitle = Cp437("│Percentage Completed:                 │");
    static constexpr auto kBottom = Cp437("╘══════════════════════════════════════╛");
    wide.Image.Forget();
    narrow.Draw(layout, kTop, kTitle, kBottom, filePercent, totalPercent);
  }
}

void DestinationDriveWindow() {
  static KeptRow top, capacityRow, freeRow;
  static WindowImage<33, 5> image;
  static constexpr auto kVerdictRow = Cp437("│Enough free Bytes:             │");
  struct Inputs {
    char Letter;
    std::int64_t Capacity, Free;
    bool Enough;
    std::uint8_t Attr;
    bool operator==(const Inputs&) const = default;
  };
  static DrawnFrom<Inputs> drawn;
  const ScreenLayoutRecord& layout = ProgressToShow.Context.Layout;
  auto o = InPanel(image, layout);
  const char letter = ProgressToShow.DriveLetter;
  const Origin at = layout.DestDriveOrigin;
  const std::int64_t capacity = ProgressToShow.Capacity;
  const std::int64_t free = ProgressToShow.Free;
  const bool enough = ProgressToShow.Stats.TotalBytes - ProgressToShow.Stats.TotalCopied <= free;
  if (drawn.Same(Inputs{letter, capacity, free, enough, o.Attr}, image, at.Column, at.Row)) return;
  top.Show(image, 0, o.Attr, letter, Cp437("╒═════≡Destination Drive "), Cp437(":≡════╕"),
           [](char* out, std::int64_t value) -> std::size_t {
             if (value == 0) return 0;
             out[0] = static_cast<char>(value);
             return 1;
           });

  PutGrouped(capacityRow, o, 1, Cp437("│   Drive Capacity: "), capacity);
  PutGrouped(freeRow, o, 2, Cp437("│       Bytes Free: "), free);
  // The row is made again, with its word over it, only when the verdict
  // changes.
  if (image.Row(3, kVerdictRow, o.Attr, &kVerdictRow, enough ? 1 : 2)) {
    if (enough) {
      image.Over(3, 19, "YES", o.Attr);
    } else {
      image.Over(3, 19, "NO! LOW SPACE", platform::ColourAttr(28, layout.PanelBackground));
    }
  }
  o.Put(4, kBottom33);
  image.Draw(layout.DestDriveOrigin.Column, layout.DestDriveOrigin.Row);
}

// Run from the queue only; the windows leave the cursor where it was.
void DrawProgressNow() {
  const DrawContext& context = ProgressToShow.Context;
  CurrentFileWindow(ProgressToShow.BlockSize);
  TotalFilesWindow();
  PercentageWindow();
  if (context.FiftyLines == 1) {
    if (context.SpeedGraph == 1) DrawSpeedGraph(context.Layout, ProgressToShow.Graph);
    DestinationDriveWindow();
  }
}

}  // namespace

void ShowProgress(std::int64_t blockSize) {
  // Ctrl-C is noticed here as it was when the windows were written at once.
  platform::CheckBreak();
  ProgressView& view = ProgressToShow;
  view.Now = platform::TimeOfDayNow();
  CopyStats.ClockNow = TimeOfDay{view.Now.Hours, view.Now.Minutes, view.Now.Seconds, view.Now.Hundredths};
  view.Context = DrawContext::Now();
  view.Stats = CopyStats;
  view.BlockSize = blockSize;
  if (Settings.FiftyLines == 1) {
    // The history moves on with every block, drawn or not.
    if (Settings.SpeedGraph == 1) view.Graph = AdvanceSpeedGraph(CopyStats.SpeedSum);
    view.DriveLetter = Startup.DestDriveLetter.Empty() ? '\0' : Startup.DestDriveLetter.At(1);
    view.Capacity = platform::DiskSize(Startup.DestDriveNumber);
    view.Free = platform::DiskFree(Startup.DestDriveNumber);
  }
  DeferDraw(DrawProgressNow);
  // A frame that is due may go out; it draws the windows first.
  platform::TerminalTick();
}
