// The source catalogue: one 75-character line per source file, at once the
// selector's display text and the record the copy run reads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/bounded_string.h"
#include "platform/dos/files.h"

using CatalogueEntry = BoundedString<75>;

struct CatalogueRecord {
  // Entries[1] to Entries[EntryCount] (slot 0 unused); grows as needed.
  std::vector<CatalogueEntry> Entries;
  // The exact size of each entry, beside its line (the line shows sizes of
  // nine digits or more scaled).
  std::vector<std::int64_t> EntrySizes;
  std::uint32_t EntryCount = 0;
  std::int32_t TaggedCount = 0;
  std::int64_t TaggedBytes = 0;
};

inline CatalogueRecord Catalogue;

void ScanSources(std::string_view pattern);
BoundedString<kWorkCapacity> TwoDigits(std::uint16_t value);
CatalogueEntry MakeCatalogueEntry(std::string_view tag, const platform::FoundEntry& found);
// Makes room for entries 1 to count (and slot 0).
void EnsureCatalogueRoom(std::uint32_t count);

// Reading an entry.
bool EntryTagged(const CatalogueEntry& entry);
// Name field up to its first blank, ".", extension without trailing blanks.
BoundedString<12> EntryFileName(const CatalogueEntry& entry);
