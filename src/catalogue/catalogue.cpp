#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kSizeField = 8;

std::size_t DigitCount(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// `value` in decimal, right-aligned in the `width` characters from `at`;
// gives their end.
char* RightAlignedAt(char* at, std::uint64_t value, std::size_t width) {
  char* const end = at + width;
  char* out = end;
  do {
    *--out = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && out > at);
  while (out > at) *--out = ' ';
  return end;
}

// The size field: the exact byte count while it fits eight digits, otherwise
// the count divided by 1024 as often as it takes to fit seven digits, with the
// letter of the unit after it.
char* SizeFieldAt(char* at, std::int64_t size) {
  std::uint64_t value = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  if (DigitCount(value) <= kSizeField) return RightAlignedAt(at, value, kSizeField);
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
  std::size_t unit = 0;
  value /= 1024;
  while (DigitCount(value) > kSizeField - 1 && unit + 1 < sizeof kUnits) {
    value /= 1024;
    ++unit;
  }
  char* out = RightAlignedAt(at, value, kSizeField - 1);
  *out++ = kUnits[unit];
  return out;
}

// Two digits at least, as TwoDigits gives them; day and month are packed in
// five and four bits, so two are all they take.
char* TwoDigitsAt(char* at, std::uint32_t value) {
  char* out = RightAlignedAt(at, value, 2);
  if (value < 10) out[-2] = '0';
  return out;
}

// The date columns of the last date laid out: files made together share
// their date, so a scan writes each date's digits once.
struct DateText {
  std::uint32_t Date = 0xFFFFFFFFu;
  char Text[10];
};

// The entry of one found file, laid out in place: the fields have fixed
// columns, so each is written where it belongs and the line copied once.
void LayOutEntry(CatalogueEntry& entry, std::string_view tag, std::string_view name, std::int64_t size,
                 std::uint32_t time, DateText& last) {
  std::string_view base = name;
  std::string_view extension;
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  base = base.substr(0, 8);
  extension = extension.substr(0, 3);
  const std::uint32_t date = time >> 16;

  char line[kCatalogueEntryLength];
  std::memset(line, ' ', sizeof line);
  char* out = std::copy(tag.begin(), tag.end(), line) + 1;
  std::copy(base.begin(), base.end(), out);
  out += 8;
  *out++ = '.';
  std::copy(extension.begin(), extension.end(), out);
  out = SizeFieldAt(out + 3 + 1, size) + 1;
  if (date != last.Date) {
    char* text = TwoDigitsAt(last.Text, date & 0x1F);
    *text++ = '-';
    text = TwoDigitsAt(text, (date >> 5) & 0x0F);
    *text++ = '-';
    RightAlignedAt(text, 1980 + (date >> 9), 4);
    last.Date = date;
  }
  out = std::copy(std::begin(last.Text), std::end(last.Text), out);
  constexpr std::string_view kNoDescription = " <Description not found>";
  std::copy(kNoDescription.begin(), kNoDescription.end(), out);
  entry.Assign(std::string_view(line, sizeof line));
}

}  // namespace

BoundedString<kWorkCapacity> TwoDigits(std::uint16_t value) {
  BoundedString<kWorkCapacity> text;
  if (value < 10) text.Append('0');
  text.Append(std::to_string(value));
  return text;
}

CatalogueEntry MakeCatalogueEntry(std::string_view tag, const platform::FoundEntry& found) {
  CatalogueEntry line;
  DateText date;
  LayOutEntry(line, tag, found.Name, found.Size, found.Time, date);
  return line;
}

void EnsureCatalogueRoom(std::uint32_t count) {
  const std::size_t slots = static_cast<std::size_t>(count) + 1;
  if (Catalogue.Entries.size() < slots) {
    // Doubling keeps a scan of n files linear however large n gets, and the
    // table the same size whether it grows by one entry or by many.
    std::size_t grown = std::max<std::size_t>(Catalogue.Entries.size(), 1);
    while (grown < slots) grown *= 2;
    // Copies of an empty entry set only their length; made from nothing,
    // each would be cleared whole first.
    Catalogue.Entries.resize(grown, CatalogueEntry());
  }
  if (Catalogue.EntrySizes.size() < Catalogue.Entries.size()) {
    Catalogue.EntrySizes.resize(Catalogue.Entries.size(), 0);
  }
}

bool FindCatalogueMatches(std::string_view pattern, platform::SearchRec& search) {
  return platform::FindFirst(platform::ExpandPath(pattern), platform::kArchive, search) == 0;
}

void LayOutMatches(const platform::SearchRec& search, std::string_view tag, std::uint32_t first,
                   std::uint32_t last) {
  DateText date;
  for (std::uint32_t i = first; i <= last; ++i) {
    const platform::SearchRec::Match& match = search.Matches[i - 1];
    LayOutEntry(Catalogue.Entries[i], tag, std::string_view(match.Name, match.NameLength), match.Size,
                match.Time, date);
    Catalogue.EntrySizes[i] = match.Size;
  }
}

void ScanCatalogue(std::string_view pattern, bool tagged) {
  platform::SearchRec search;
  if (!FindCatalogueMatches(pattern, search)) return;
  // Every match is at hand once the search has begun: the entries are laid
  // out from them in place, in the order the search gives them.
  const auto count = static_cast<std::uint32_t>(search.Matches.size());
  EnsureCatalogueRoom(count);
  LayOutMatches(search, tagged ? "-*-" : "---", 1, count);
  if (tagged) {
    Catalogue.TaggedCount += static_cast<std::int32_t>(count);
    for (const platform::SearchRec::Match& match : search.Matches) Catalogue.TaggedBytes += match.Size;
  }
  Catalogue.EntryCount = count;
}

void ScanSources(std::string_view pattern) {
  EnsureCatalogueRoom(kInitialCatalogueEntries);
  Catalogue.TaggedCount = 0;
  Catalogue.TaggedBytes = 0;
  ScanCatalogue(pattern, true);
}

bool EntryTagged(const CatalogueEntry& entry) { return entry.At(2) == '*'; }

BoundedString<12> EntryFileName(const CatalogueEntry& entry) {
  std::string_view base = entry.Copy(5, 8);
  if (std::size_t blank = base.find(' '); blank != std::string_view::npos) {
    base = base.substr(0, blank);
  }
  std::string_view extension = entry.Copy(14, 3);
  while (!extension.empty() && extension.back() == ' ') extension.remove_suffix(1);

  BoundedString<12> name;
  name.Append(base);
  name.Append(entry.At(13));
  name.Append(extension);
  return name;
}
