#include "display/progress_panels.h"

#include <cstring>

#include "display/screen_layout.h"
#include "display/speed_graph.h"
#include "driver/copy_stats.h"
#include "driver/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/disk_space.h"
#include "screen/text_window.h"

namespace {

using Row = BoundedString<80>;

constexpr auto kSide = Cp437("│");
constexpr auto kBottom33 = Cp437("╘═══════════════════════════════╛");
constexpr std::int32_t kSecondsPerDay = 24 * 3600;
constexpr char kBarDone = '\xB2';
constexpr char kBarToDo = '\xB0';

std::uint8_t Fg() { return ScreenLayout.PanelForeground; }
std::uint8_t Bg() { return ScreenLayout.PanelBackground; }

void Put(Origin origin, int offset, std::string_view text) {
  WriteAt(origin.Column, static_cast<std::uint8_t>(origin.Row + offset), Fg(), Bg(), text);
}

// A row of label, value and " │".
void PutRow(Origin origin, int offset, std::string_view label, std::string_view value) {
  Row row(label);
  row += value;
  row += ' ';
  row += kSide;
  Put(origin, offset, row);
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
  const std::int64_t percent =
      part <= INT64_MAX / 100 ? part * 100 / whole : part / (whole / 100);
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

// The bar, the three-wide percentage and "%│".
void PutBar(Origin origin, int offset, std::string_view label, int percent, int width) {
  char bar[80];
  const int done = percent * width / 100;
  std::memset(bar, kBarDone, static_cast<std::size_t>(done));
  std::memset(bar + done, kBarToDo, static_cast<std::size_t>(width - done));
  Row row(label);
  row += std::string_view(bar, static_cast<std::size_t>(width));
  row += RightAligned(percent, 3);
  row += '%';
  row += kSide;
  Put(origin, offset, row);
}

void CurrentFileWindow(std::int64_t blockSize) {
  const Origin o = ScreenLayout.CurrentFileOrigin;
  const CopyStatsRecord& c = CopyStats;
  const BoundedString<32> blocks = RightAligned(c.BlockNumber, 9);
  Put(o, 0, Cp437("╒═════════≡Current File≡════════╕"));
  PutRow(o, 1, Cp437("│        File Size: "), GroupThousands(c.FileSize));
  Put(o, 2, Cp437("├───────────────────────────────┤"));
  PutRow(o, 3, Cp437("│     Block Number:   "), blocks);
  PutRow(o, 4, Cp437("│       Block Size:   "), RightAligned(blockSize, 9));
  PutRow(o, 5, Cp437("│    Blocks Copied:   "), blocks);
  PutRow(o, 6, Cp437("│     Bytes Copied: "), GroupThousands(c.FileSize - c.BytesRemaining));
  PutRow(o, 7, Cp437("│  Bytes Remaining: "), GroupThousands(c.BytesRemaining));
  PutRow(o, 8, Cp437("│CopySpeed(Kb/Sec):   "),
         RightAligned(RoundedQuotient(c.SpeedSum, c.SpeedSamples), 9));
  Put(o, 9, kBottom33);
}

void TotalFilesWindow() {
  const Origin o = ScreenLayout.TotalFilesOrigin;
  CopyStatsRecord& c = CopyStats;
  Put(o, 0, Cp437("╒══════════≡Total Files≡════════╕"));
  PutRow(o, 1, Cp437("│  Number of Files:   "), RightAligned(c.FileCount, 9));
  PutRow(o, 2, Cp437("│  Total File Size: "), GroupThousands(c.TotalBytes));
  PutRow(o, 3, Cp437("│     Files Copied:   "), RightAligned(c.FilesCopied, 9));
  PutRow(o, 4, Cp437("│  Files Remaining:   "),
         RightAligned(static_cast<std::int64_t>(c.FileCount) - c.FilesCopied, 9));
  PutRow(o, 5, Cp437("│     Bytes Copied: "), GroupThousands(c.TotalCopied));
  PutRow(o, 6, Cp437("│  Bytes Remaining: "), GroupThousands(c.TotalBytes - c.TotalCopied));

  const platform::ClockTime now = platform::TimeOfDayNow();
  c.ClockNow = TimeOfDay{now.Hours, now.Minutes, now.Seconds, now.Hundredths};
  const std::int32_t seconds = now.Hours * 3600 + now.Minutes * 60 + now.Seconds;
  std::int32_t elapsed = seconds - c.RunStart;
  // Both readings are seconds since midnight; a run that passed it is a day on.
  if (elapsed < 0) elapsed += kSecondsPerDay;
  PutRow(o, 7, Cp437("│     Elapsed time: "), TimeText(elapsed));

  std::int64_t estimated = elapsed;
  if (c.SpeedSamples != 0) {
    const std::int64_t average = c.SpeedSum / c.SpeedSamples;
    if (average != 0) estimated = c.TotalBytes / (average * 1000);
  }
  PutRow(o, 8, Cp437("│   Estimated time: "), TimeText(estimated));
  Put(o, 9, kBottom33);
}

void PercentageWindow() {
  const Origin o = ScreenLayout.PercentageOrigin;
  const CopyStatsRecord& c = CopyStats;
  const int filePercent = Percent(c.FileSize - c.BytesRemaining, c.FileSize);
  const int totalPercent = Percent(c.TotalCopied, c.TotalBytes);
  if (Settings.FiftyLines == 1) {
    Put(o, 0, Cp437("╒═══════════════════════════════════════════════════════════════════════════╕"));
    Put(o, 1, Cp437("│Percentage Completed:                                                      │"));
    PutBar(o, 2, Cp437("│ File:"), filePercent, 65);
    PutBar(o, 3, Cp437("│Total:"), totalPercent, 65);
    Put(o, 4, Cp437("╘═══════════════════════════════════════════════════════════════════════════╛"));
  } else {
    Put(o, 0, Cp437("╒══════════════════════════════════════╕"));
    Put(o, 1, Cp437("│Percentage Completed:                 │"));
    PutBar(o, 2, Cp437("│ File:"), filePercent, 28);
    PutBar(o, 3, Cp437("│Total:"), totalPercent, 28);
    Put(o, 4, Cp437("╘══════════════════════════════════════╛"));
  }
}

void DestinationDriveWindow() {
  const Origin o = ScreenLayout.DestDriveOrigin;
  Row top(Cp437("╒═════≡Destination Drive "));
  // Appended as a character: GCC 12 reports a false bounds error for a view of
  // a one-character text.
  if (!DestDriveLetter.Empty()) top += DestDriveLetter.At(1);
  top += Cp437(":≡════╕");
  Put(o, 0, top);

  const std::int64_t capacity = platform::DiskSize(DestDriveNumber);
  const std::int64_t free = platform::DiskFree(DestDriveNumber);
  PutRow(o, 1, Cp437("│   Drive Capacity: "), GroupThousands(capacity));
  PutRow(o, 2, Cp437("│       Bytes Free: "), GroupThousands(free));
  Put(o, 3, Cp437("│Enough free Bytes:             │"));
  const std::uint8_t verdictColumn = static_cast<std::uint8_t>(o.Column + 19);
  const std::uint8_t verdictRow = static_cast<std::uint8_t>(o.Row + 3);
  if (CopyStats.TotalBytes - CopyStats.TotalCopied <= free) {
    WriteAt(verdictColumn, verdictRow, Fg(), Bg(), "YES");
  } else {
    WriteAt(verdictColumn, verdictRow, 28, Bg(), "NO! LOW SPACE");
  }
  Put(o, 4, kBottom33);
}

}  // namespace

void ShowProgress(std::int64_t blockSize) {
  const int column = platform::WhereX(), row = platform::WhereY();
  CurrentFileWindow(blockSize);
  TotalFilesWindow();
  PercentageWindow();
  if (Settings.FiftyLines == 1) {
    if (Settings.SpeedGraph == 1) DrawSpeedGraph(CopyStats.SpeedSum);
    DestinationDriveWindow();
  }
  platform::GotoXY(column, row);
}
