#include "catalogue/file_selector.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/base/bounded_string.h"
#include "platform/base/flat_index.h"
#include "platform/dos/files.h"
#include "platform/system/disk_space.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/keyboard.h"
#include "records/keys.h"
#include "records/settings.h"
#include "screen/cp437.h"
#include "screen/text_window.h"

namespace {

constexpr std::uint8_t kSearchMask = platform::kArchive;
constexpr std::uint8_t kCursorBackground = 3;
constexpr std::size_t kDescriptionColumn = 38;  // first column of the description
constexpr std::size_t kDescriptionWidth = 38;
constexpr std::size_t kLineDescriptionColumn = 14;  // where a description line has it
constexpr std::size_t kKeyColumn = 5;               // the name key: columns 5-16
constexpr std::size_t kKeyLength = 12;

// The selector's own values; they mean something only while RunSelector runs.
std::uint8_t PageRows = 39;
std::uint32_t TopIndex = 1;
std::uint32_t CursorOffset = 0;
PathString DescriptionPath;
WorkString DescriptionKey;

constexpr std::string_view kBlankEntry(
    "                                                                           ");
static_assert(kBlankEntry.size() == kCatalogueEntryLength);

// The fixed rows of the window, each 77 characters from column 2.
constexpr auto kTitleRow = Cp437(
    "╒══════════════════════════════≡File Selector≡══════════════════════════════╕");
constexpr auto kHeaderRow = Cp437(
    "│Tag FileName        Size    Date     Description                           │");
constexpr auto kHeaderRule = Cp437(
    "├───────────────────────────────────────────────────────────────────────────┤");
constexpr auto kListRow = Cp437(
    "│                                                                           │");
constexpr auto kStatusRuleAbove = Cp437(
    "├───────────────────────────────────────┬────────────────────────────┬──────┤");
constexpr auto kStatusRuleBelow = Cp437(
    "├───────────────────────────────────────┴────────────────────────────┴──────┤");
constexpr auto kKeyRow = Cp437(
    "│<Cursur Keys>=Move   <Space> or <CR>=Tag      <A>ll <N>one     <F10> Start!│");
constexpr auto kBottomRow = Cp437(
    "╘═══════════════════════════════════════════════════════════════════════════╛");
constexpr auto kStatusStart = Cp437("│Selected Files:   0  Bytes:           0│Free on dest. ");
constexpr auto kStatusEnd = Cp437("│      │");

void WriteFixedRows(std::uint8_t rows) {
  // Asked before the first cell is written: the question may wait, and the
  // terminal is never to see half the window while it does.
  const std::int64_t free = platform::DiskFree(Startup.DestDriveNumber);
  WriteAt(2, 3, 11, 1, kTitleRow);
  WriteAt(2, 4, 11, 1, kHeaderRow);
  WriteAt(2, 5, 11, 1, kHeaderRule);
  for (int row = 6; row <= rows + 5; ++row) WriteAt(2, static_cast<std::uint8_t>(row), 11, 1, kListRow);
  WriteAt(2, rows + 6, 11, 1, kStatusRuleAbove);

  WorkString status = kStatusStart.View();
  status += Startup.DestDriveLetter.View();
  status += ": ";
  status += GroupThousands(free).View();
  status += kStatusEnd.View();
  WriteAt(2, rows + 7, 11, 1, status);

  WriteAt(2, rows + 8, 11, 1, kStatusRuleBelow);
  WriteAt(2, rows + 9, 11, 1, kKeyRow);
  WriteAt(2, rows + 10, 11, 1, kBottomRow);
}

// Entries by their name key (columns 5-16): entry numbers in a flat table,
// entries with the same key chained, so a description line costs only its
// matches.
class KeyIndex {
 public:
  explicit KeyIndex(std::uint32_t count) : nextSame_(static_cast<std::size_t>(count) + 1, 0) {
    index_.Reserve(count);
    for (std::uint32_t entry = 1; entry <= count; ++entry) Insert(entry);
  }

  // The first entry with this key, 0 when none.
  std::uint32_t Find(std::string_view key) const {
    if (key.size() != kKeyLength) return 0;  // every entry's key has all 12
    const std::uint32_t entry = index_.Find(Hash(key), [&](std::uint32_t held) { return KeyOf(held) == key; });
    return entry == platform::FlatIndex::kNone ? 0 : entry;
  }
  std::uint32_t NextSame(std::uint32_t entry) const { return nextSame_[entry]; }

 private:
  static std::string_view KeyOf(std::uint32_t entry) {
    return Catalogue.Entries[entry].Copy(kKeyColumn, kKeyLength);
  }
  // Keys are always 12 characters: two loads and a 64-bit finaliser, so
  // names that differ in any one character land far apart.
  static std::uint32_t Hash(std::string_view key) {
    std::uint64_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, key.data(), sizeof head);
    std::memcpy(&tail, key.data() + sizeof head, sizeof tail);
    std::uint64_t h = head ^ (static_cast<std::uint64_t>(tail) << 32 | tail >> 16);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
  }

  void Insert(std::uint32_t entry) {
    const std::string_view key = KeyOf(entry);
    bool inserted = false;
    const std::uint32_t held = index_.FindOrInsert(
        Hash(key), entry, [&](std::uint32_t other) { return KeyOf(other) == key; }, inserted);
    if (!inserted) {
      nextSame_[entry] = nextSame_[held];
      nextSame_[held] = entry;
    }
  }

  platform::FlatIndex index_;
  std::vector<std::uint32_t> nextSame_;
};

// Columns 38-75 of an entry from columns 14-51 of a description line,
// blanks where the line ends first; one copy of the whole entry.
void SetDescription(CatalogueEntry& entry, std::string_view description) {
  char text[kCatalogueEntryLength];
  const std::string_view kept = entry.View().substr(0, kDescriptionColumn - 1);
  std::copy(kept.begin(), kept.end(), text);
  std::memset(text + kept.size(), ' ', sizeof text - kept.size());
  std::copy(description.begin(), description.end(), text + kDescriptionColumn - 1);
  entry.Assign(std::string_view(text, sizeof text));
}

// The name key of a line: the part before its first "." padded and cut to
// 8 characters, ".", and at most 3 characters after the dot.
void MakeDescriptionKey(std::string_view line) {
  // A line without a dot has a blank name field, which no entry has, and
  // its first three characters behind the dot.
  const std::size_t dot = std::min(line.find('.'), line.size());
  char key[kKeyLength];
  std::memset(key, ' ', 8);
  const std::string_view base = line.substr(0, dot < line.size() ? std::min<std::size_t>(dot, 8) : 0);
  std::copy(base.begin(), base.end(), key);
  key[8] = '.';
  const std::string_view extension = line.substr(dot < line.size() ? dot + 1 : 0, 3);
  std::copy(extension.begin(), extension.end(), key + 9);
  DescriptionKey.Assign(std::string_view(key, 9 + extension.size()));
}

void ActOnKey(char key) {
  const std::uint32_t count = Catalogue.EntryCount;
  switch (key) {
    case kScanUp:
      if (CursorOffset > 0) {
        --CursorOffset;
      } else if (TopIndex > 1) {
        --TopIndex;
      }
      break;
    case kScanDown:
    case kEnterKey:
    case kSpaceKey:
      if (key != kScanDown) {
        CatalogueEntry& entry = Catalogue.Entries[TopIndex + CursorOffset];
        const bool untagged = entry.Copy(1, 3) == "---";
        entry.Set(2, untagged ? '*' : '-');
      }
      if (CursorOffset + 1 < PageRows) {
        ++CursorOffset;
      } else if (TopIndex + PageRows <= count) {
        ++TopIndex;
      }
      break;
    case kScanPgUp:
      if (TopIndex > PageRows) TopIndex -= PageRows;
      break;
    case kScanPgDn:
      if (TopIndex + PageRows < count) TopIndex += PageRows;
      break;
    case kScanHome:
      CursorOffset = 0;
      break;
    case kScanEnd:
      CursorOffset = PageRows - 1u;
      break;
    case 'A':
    case 'N':
      for (std::uint32_t i = 1; i <= count; ++i) Catalogue.Entries[i].Set(2, key == 'A' ? '*' : '-');
      break;
    default:  // Esc and F10 (or a "D" typed) end the loop; every other byte does nothing.
      break;
  }
}

}  // namespace

void DrawSelectorPage(std::uint8_t rows, std::uint8_t fill, std::uint8_t cursorBackground, std::uint32_t top,
                      std::uint32_t offset) {
  // Asked before the page is written, for the same reason as above.
  const std::int64_t free = platform::DiskFree(Startup.DestDriveNumber);
  for (std::uint32_t i = 1; i <= rows; ++i) {
    WriteAt(3, static_cast<std::uint8_t>(i + 5), 11, fill, Catalogue.Entries[top + i - 1]);
  }
  WriteAt(3, static_cast<std::uint8_t>(offset + 6), 11, cursorBackground, Catalogue.Entries[top + offset]);

  // The recount runs after every key over the whole catalogue: the tag's
  // middle column and the exact size kept beside the line are all it reads.
  std::int32_t taggedCount = 0;
  std::int64_t taggedBytes = 0;
  const CatalogueEntry* entries = Catalogue.Entries.data();
  const std::int64_t* sizes = Catalogue.EntrySizes.data();
  for (std::uint32_t i = 1, count = Catalogue.EntryCount; i <= count; ++i) {
    if (entries[i].View().substr(0, 3) != "---") {
      ++taggedCount;
      taggedBytes += sizes[i];
    }
  }
  Catalogue.TaggedCount = taggedCount;
  Catalogue.TaggedBytes = taggedBytes;

  const auto statusRow = static_cast<std::uint8_t>(rows + 7);
  WriteAt(19, statusRow, 11, 1, RightAligned(taggedCount, 3));
  WriteAt(31, statusRow, 11, 1, GroupThousands(taggedBytes));
  WriteAt(60, statusRow, 11, 1, GroupThousands(free));
  if (free >= taggedBytes) {
    WriteAt(73, statusRow, 11, 1, "O.K.");
  } else {
    WriteAt(73, statusRow, 28, 1, "FULL");
  }
  // Row 48 is the "!" of "Start!" on 50 lines; on 25 lines it is off-screen
  // and the cursor stays after the verdict.
  WriteAt(77, 48, 11, 1, "");
}

void ReadDescriptions() {
  const std::string expanded = platform::ExpandPath(SourcePath.View());
  if (Settings.DescriptionFile.Pos(":") > 0) {
    DescriptionPath = Settings.DescriptionFile;
  } else {
    const std::size_t lastSlash = expanded.rfind('\\');
    DescriptionPath = std::string_view(expanded).substr(0, lastSlash + 1);
    DescriptionPath += Settings.DescriptionFile.View();
  }

  // Only an ordinary file counts: a hidden or system file is as good as none.
  const std::string listName = platform::ExpandPath(DescriptionPath.View());
  platform::SearchRec search;
  if (platform::FindFirst(listName, kSearchMask, search) != 0) return;

  // The list was found, so failing to read it is a fault, not an absence.
  platform::TextFile file;
  int result = platform::OpenText(DescriptionPath.View(), file);
  if (result != 0) platform::RunTimeError(result, "open", listName);

  const KeyIndex index(Catalogue.EntryCount);
  WorkString line;
  while (!platform::TextEof(file)) {
    result = platform::ReadTextLine(file, line);
    if (result != 0) platform::RunTimeError(result, "read", listName);
    MakeDescriptionKey(line.View());
    const std::string_view description = line.Copy(kLineDescriptionColumn, kDescriptionWidth);
    for (std::uint32_t entry = index.Find(DescriptionKey); entry != 0; entry = index.NextSame(entry)) {
      SetDescription(Catalogue.Entries[entry], description);
    }
  }

  result = platform::CloseText(file);
  if (result != 0) platform::RunTimeError(result, "close", listName);
}

void RunSelector(std::string_view pattern, std::uint8_t fill, std::uint8_t shadow, std::uint8_t backdrop) {
  EnsureCatalogueRoom(kInitialCatalogueEntries);  // the table, taken before anything is drawn

  PageRows = Settings.FiftyLines ? 39 : 14;
  DrawWindow(2, 3, 77, Settings.FiftyLines ? 46 : 21, fill, shadow, backdrop);
  WriteFixedRows(PageRows);

  // Every entry untagged; the first page draw counts the totals.
  ScanCatalogue(pattern, false);
  if (Catalogue.EntryCount == 0) return;

  ReadDescriptions();

  const std::uint32_t count = Catalogue.EntryCount;
  EnsureCatalogueRoom(count + PageRows);
  for (std::uint32_t i = count + 1; i <= count + PageRows; ++i) {
    Catalogue.Entries[i] = kBlankEntry;
    Catalogue.EntrySizes[i] = 0;
  }

  TopIndex = 1;
  CursorOffset = 0;
  LastKey = kNoKey;
  DrawSelectorPage(PageRows, fill, kCursorBackground, TopIndex, CursorOffset);
  do {
    char key = 0;
    // The end of a scripted input: no key can ever come, so the selection
    // ends as Esc would end it.
    if (!platform::WaitKey(key)) key = kEscKey;
    LastKey = key;
    ActOnKey(key);
    // Every byte, a 0 included, is followed by the clamp and a full redraw.
    if (CursorOffset > count - TopIndex) CursorOffset = count - TopIndex;
    DrawSelectorPage(PageRows, fill, kCursorBackground, TopIndex, CursorOffset);
  } while (LastKey != kEscKey && LastKey != kScanF10);
}
