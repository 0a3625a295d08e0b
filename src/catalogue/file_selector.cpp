#include "catalogue/file_selector.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/base/bounded_string.h"
#include "platform/base/flat_index.h"
#include "platform/base/in_parts.h"
#include "platform/dos/files.h"
#include "platform/system/disk_space.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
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

// Keys are always 12 characters: two loads and a 64-bit finaliser, so
// names that differ in any one character land far apart.
std::uint32_t KeyHash(std::string_view key) {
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

// Entries by their name key (columns 5-16): entry numbers in a flat table,
// entries with the same key chained, so a description line costs only its
// matches. A list far longer than the catalogue is put in through it line
// by line, so its length costs no memory.
class KeyIndex {
 public:
  explicit KeyIndex(std::uint32_t count) : nextSame_(static_cast<std::size_t>(count) + 1, 0) {
    index_.Reserve(count);
    for (std::uint32_t entry = 1; entry <= count; ++entry) Insert(entry);
  }

  // The first entry with this key, 0 when none.
  std::uint32_t Find(std::string_view key) const {
    if (key.size() != kKeyLength) return 0;  // every entry's key has all 12
    const std::uint32_t entry = index_.Find(KeyHash(key),
                                            [&](std::uint32_t held) { return KeyOf(held) == key; });
    return entry == platform::FlatIndex::kNone ? 0 : entry;
  }
  std::uint32_t NextSame(std::uint32_t entry) const { return nextSame_[entry]; }

 private:
  static std::string_view KeyOf(std::uint32_t entry) {
    return Catalogue.Entries[entry].Copy(kKeyColumn, kKeyLength);
  }
  void Insert(std::uint32_t entry) {
    const std::string_view key = KeyOf(entry);
    bool inserted = false;
    const std::uint32_t held = index_.FindOrInsert(
        KeyHash(key), entry, [&](std::uint32_t other) { return KeyOf(other) == key; }, inserted);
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

namespace {

// Runs `part(first, last)` over 1 to count, in runs of at least `perPart`
// on up to four threads, or whole on this one.
template <class Part>
void InParts(std::uint32_t count, std::uint32_t perPart, Part part) {
  constexpr unsigned kMostParts = 4;
  const unsigned parts = std::min(platform::ThreadsAtMost(kMostParts), count / perPart);
  platform::InParts(count, parts, [&](std::size_t begin, std::size_t end) {
    part(static_cast<std::uint32_t>(begin + 1), static_cast<std::uint32_t>(end));
  });
}

// Below this many entries (or lines) a single thread does the work.
constexpr std::uint32_t kEntriesPerThread = 2048;

// A description list read whole: for each name key, the description of
// the last line that has it. The lines are read in order into a plain
// table, apart from the catalogue, so the list can be read while the
// entries are laid out; the keys are indexed afterwards in parts by their
// hash, one thread a part, and the descriptions put in with one look-up an
// entry.
class DescriptionList {
 public:
  // Finds, opens and reads the list; one the search does not find (absent,
  // hidden, a directory) has no lines. The call that failed, if one did, is
  // kept for ReportFailure.
  // `catalogueReady` waits until entries 1 to `entries` are laid out.
  template <class Wait>
  void Read(std::uint32_t entries, Wait catalogueReady) {
    const std::string expanded = platform::ExpandPath(SourcePath.View());
    if (Settings.DescriptionFile.Pos(":") > 0) {
      DescriptionPath = Settings.DescriptionFile;
    } else {
      const std::size_t lastSlash = expanded.rfind('\\');
      DescriptionPath = std::string_view(expanded).substr(0, lastSlash + 1);
      DescriptionPath += Settings.DescriptionFile.View();
    }

    // Only an ordinary file counts: a hidden or system file is as good as none.
    listName_ = platform::ExpandPath(DescriptionPath.View());
    platform::SearchRec search;
    if (platform::FindFirst(listName_, kSearchMask, search) != 0) return;

    // The list was found, so failing to read it is a fault, not an absence.
    platform::TextFile file;
    failure_ = platform::OpenText(DescriptionPath.View(), file);
    if (failure_ != 0) {
      failedCall_ = "open";
      return;
    }
    // A list has about a line an entry: room made at once is never copied
    // and touched only as far as it is used.
    lines_.reserve(entries);
    text_.reserve(static_cast<std::size_t>(entries) * kDescriptionWidth);
    // Past this many lines the table would outgrow the catalogue by far:
    // what it holds is put in, and the rest goes in line by line.
    const std::size_t mostLines = static_cast<std::size_t>(entries) * 4 + 65536;
    WorkString line;
    while (!platform::TextEof(file)) {
      failure_ = platform::ReadTextLine(file, line);
      if (failure_ != 0) {
        failedCall_ = "read";
        return;
      }
      if (direct_) {
        PutLine(line.View());
        continue;
      }
      Add(line.View());
      if (lines_.size() >= mostLines) {
        catalogueReady();
        direct_ = std::make_unique<KeyIndex>(entries);
        for (const Line& held : lines_) {
          PutDirect(std::string_view(held.Key, kKeyLength),
                    std::string_view(text_.data() + held.Text, held.Length));
        }
        std::vector<Line>().swap(lines_);
        std::string().swap(text_);
      }
    }
    failure_ = platform::CloseText(file);
    if (failure_ != 0) failedCall_ = "close";
  }

  // Puts what was read into entries 1 to `count`, laid out by then, on a
  // few threads; a call on the list that failed ends the program first.
  void PutIntoCatalogue(std::uint32_t count) {
    ReportFailure();
    Index();
    InParts(count, kEntriesPerThread, [&](std::uint32_t first, std::uint32_t last) { PutInto(first, last); });
  }

 private:
  // Makes the tables by key, each part on a thread of its own when the
  // list is long.
  void Index() {
    const auto lines = static_cast<std::uint32_t>(lines_.size());
    if (lines < kEntriesPerThread * kParts) {
      for (unsigned part = 0; part < kParts; ++part) IndexPart(part);
      return;
    }
    InParts(kParts, 1, [&](std::uint32_t first, std::uint32_t last) {
      for (std::uint32_t part = first; part <= last; ++part) IndexPart(part - 1);
    });
  }

  // A failed call on the list is a run-time error, which ends the program.
  void ReportFailure() const {
    if (failure_ != 0) platform::RunTimeError(failure_, failedCall_, listName_);
  }

  // Puts the descriptions into entries first to last (once indexed).
  void PutInto(std::uint32_t first, std::uint32_t last) const {
    if (lines_.empty()) return;
    for (std::uint32_t i = first; i <= last; ++i) {
      CatalogueEntry& entry = Catalogue.Entries[i];
      const std::string_view key = entry.Copy(kKeyColumn, kKeyLength);
      if (key.size() != kKeyLength) continue;
      const std::uint32_t hash = KeyHash(key);
      const std::uint32_t at = parts_[PartOf(hash)].Find(hash, [&](std::uint32_t held) {
        return std::memcmp(lines_[held].Key, key.data(), kKeyLength) == 0;
      });
      if (at != platform::FlatIndex::kNone) {
        SetDescription(entry, std::string_view(text_.data() + lines_[at].Text, lines_[at].Length));
      }
    }
  }

  static constexpr unsigned kParts = 4;
  struct Line {
    char Key[kKeyLength];
    std::uint8_t Length = 0;
    std::uint32_t Hash = 0;
    std::size_t Text = 0;  // where the description starts in text_
  };

  // By the top bits: the tables place a key by its low bits.
  static unsigned PartOf(std::uint32_t hash) { return hash >> 30; }
  static_assert(kParts == 4, "PartOf takes two bits");

  // A line put straight into the entries of its key.
  void PutLine(std::string_view line) {
    MakeDescriptionKey(line);
    PutDirect(DescriptionKey.View(), WorkString::Substring(line, kLineDescriptionColumn, kDescriptionWidth));
  }
  void PutDirect(std::string_view key, std::string_view description) const {
    for (std::uint32_t entry = direct_->Find(key); entry != 0; entry = direct_->NextSame(entry)) {
      SetDescription(Catalogue.Entries[entry], description);
    }
  }

  void Add(std::string_view line) {
    MakeDescriptionKey(line);
    // Every entry's key has all 12 characters; a shorter one names none.
    const std::string_view key = DescriptionKey.View();
    if (key.size() != kKeyLength) return;
    const std::string_view description = WorkString::Substring(line, kLineDescriptionColumn,
                                                               kDescriptionWidth);
    Line& added = lines_.emplace_back();
    std::memcpy(added.Key, key.data(), kKeyLength);
    added.Length = static_cast<std::uint8_t>(description.size());
    added.Hash = KeyHash(key);
    added.Text = text_.size();
    text_.append(description);
  }

  // The table of one part: each of its keys with its last line.
  void IndexPart(unsigned part) {
    platform::FlatIndex& index = parts_[part];
    index.Reserve(lines_.size() / kParts + lines_.size() / 16);
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (PartOf(line.Hash) != part) continue;
      bool inserted = false;
      std::uint32_t& held = index.FindOrInsert(
          line.Hash, i,
          [&](std::uint32_t other) { return std::memcmp(lines_[other].Key, line.Key, kKeyLength) == 0; },
          inserted);
      held = i;  // a later line of the key stands for it
    }
  }

  std::vector<Line> lines_;
  std::string text_;
  std::unique_ptr<KeyIndex> direct_;  // once the lines go straight in
  platform::FlatIndex parts_[kParts];
  std::string listName_;
  int failure_ = 0;
  const char* failedCall_ = "";
};

}  // namespace

void ReadDescriptions() {
  DescriptionList list;
  list.Read(Catalogue.EntryCount, [] {});
  list.PutIntoCatalogue(Catalogue.EntryCount);
}

void RunSelector(std::string_view pattern, std::uint8_t fill, std::uint8_t shadow, std::uint8_t backdrop) {
  EnsureCatalogueRoom(kInitialCatalogueEntries);  // the table, taken before anything is drawn

  PageRows = Settings.FiftyLines ? 39 : 14;
  DrawWindow(2, 3, 77, Settings.FiftyLines ? 46 : 21, fill, shadow, backdrop);
  WriteFixedRows(PageRows);

  platform::SearchRec search;
  if (!FindCatalogueMatches(pattern, search)) return;
  const auto count = static_cast<std::uint32_t>(search.Matches.size());
  // The entries (every one untagged; the first page draw counts the
  // totals) are laid out on a thread of their own while this one reads the
  // description list; the catalogue is all that thread touches. The whole
  // of it is one call that may block: the list's calls then never end the
  // program for a break from this thread (the presenter ends it, no
  // destructor running under the other), and the thread has ended before
  // anything else here may.
  DescriptionList list;
  {
    const platform::BlockingCall blocking;
    auto layOut = [&] {
      EnsureCatalogueRoom(count + PageRows);
      LayOutMatches(search, "---", 1, count);
      for (std::uint32_t i = count + 1; i <= count + PageRows; ++i) {
        Catalogue.Entries[i] = kBlankEntry;
        Catalogue.EntrySizes[i] = 0;
      }
    };
    std::thread layingOut;
    try {
      layingOut = std::thread(layOut);
    } catch (const std::system_error&) {
      layOut();  // no thread to be had: the entries are laid out first
    }
    auto laidOut = [&] {
      if (layingOut.joinable()) layingOut.join();
    };
    list.Read(count, laidOut);
    laidOut();
  }
  Catalogue.EntryCount = count;
  list.PutIntoCatalogue(count);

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
