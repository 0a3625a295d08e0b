#include "catalogue/catalogue.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t kSizeField = 8;

// Decimal text of a non-negative value, right-aligned in `width` characters.
void AppendRightAligned(CatalogueEntry& line, std::uint64_t value, std::size_t width) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = n; i < width; ++i) line.Append(' ');
  while (n > 0) line.Append(digits[--n]);
}

std::size_t DigitCount(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// The size field: the exact byte count while it fits eight digits, otherwise
// the count divided by 1024 as often as it takes to fit seven digits, with the
// letter of the unit after it.
void AppendSizeField(CatalogueEntry& line, std::int64_t size) {
  std::uint64_t value = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  if (DigitCount(value) <= kSizeField) {
    AppendRightAligned(line, value, kSizeField);
    return;
  }
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
  std::size_t unit = 0;
  value /= 1024;
  while (DigitCount(value) > kSizeField - 1 && unit + 1 < sizeof kUnits) {
    value /= 1024;
    ++unit;
  }
  AppendRightAligned(line, value, kSizeField - 1);
  line.Append(kUnits[unit]);
}

}  // namespace

BoundedString<kWorkCapacity> TwoDigits(std::uint16_t value) {
  BoundedString<kWorkCapacity> text;
  if (value < 10) text.Append('0');
  text.Append(std::to_string(value));
  return text;
}

CatalogueEntry MakeCatalogueEntry(std::string_view tag, const platform::FoundEntry& found) {
  std::string_view name = found.Name;
  std::string_view base = name;
  std::string_view extension;
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  base = base.substr(0, 8);
  extension = extension.substr(0, 3);

  const std::uint32_t date = found.Time >> 16;
  const auto day = static_cast<std::uint16_t>(date & 0x1F);
  const auto month = static_cast<std::uint16_t>((date >> 5) & 0x0F);
  const std::uint32_t year = 1980 + (date >> 9);

  CatalogueEntry line;
  line.Append(tag);
  line.Append(' ');
  line.Append(base);
  line.PadTo(line.Length() + 8 - base.size());
  line.Append('.');
  line.Append(extension);
  line.PadTo(line.Length() + 3 - extension.size());
  line.Append(' ');
  AppendSizeField(line, found.Size);
  line.Append(' ');
  line.Append(TwoDigits(day).View());
  line.Append('-');
  line.Append(TwoDigits(month).View());
  line.Append('-');
  AppendRightAligned(line, year, 4);
  line.Append(" <Description not found>");
  line.PadTo(kCatalogueEntryLength);
  return line;
}

void EnsureCatalogueRoom(std::uint32_t count) {
  const std::size_t slots = static_cast<std::size_t>(count) + 1;
  if (Catalogue.Entries.size() < slots) {
    // Doubling keeps a scan of n files linear however large n gets.
    const std::size_t grown = std::max(slots, Catalogue.Entries.size() * 2);
    Catalogue.Entries.resize(grown);
  }
  if (Catalogue.EntrySizes.size() < Catalogue.Entries.size()) {
    Catalogue.EntrySizes.resize(Catalogue.Entries.size(), 0);
  }
}

void ScanCatalogue(std::string_view pattern, bool tagged) {
  platform::SearchRec search;
  int result = platform::FindFirst(platform::ExpandPath(pattern), platform::kArchive, search);
  std::uint32_t i = 0;
  while (result == 0) {
    ++i;
    EnsureCatalogueRoom(i);
    Catalogue.Entries[i] = MakeCatalogueEntry(tagged ? "-*-" : "---", search.Found);
    Catalogue.EntrySizes[i] = search.Found.Size;
    if (tagged) {
      Catalogue.TaggedCount += 1;
      Catalogue.TaggedBytes += search.Found.Size;
    }
    result = platform::FindNext(search);
    Catalogue.EntryCount = i;
  }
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
