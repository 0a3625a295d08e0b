// The source catalogue: one 75-character line per source file, at once the
// selector's display text and the record the copy run reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/bounded_string.h"

inline constexpr std::size_t kCatalogueEntryLength = 75;
// The table starts with room for this many entries and grows only for a
// directory that holds more.
inline constexpr std::uint32_t kInitialCatalogueEntries = 800;

using CatalogueEntry = BoundedString<kCatalogueEntryLength>;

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
