// The catalogue's scan, its lines and reading an entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/bounded_string.h"
#include "platform/dos/files.h"
#include "records/catalogue.h"

// Every ordinary file the pattern finds, tagged (and counted into
// TaggedCount and TaggedBytes) or not, as entries 1 to EntryCount.
void ScanCatalogue(std::string_view pattern, bool tagged);
// The catalogue of every matching file, tagged, with its totals.
void ScanSources(std::string_view pattern);
BoundedString<kWorkCapacity> TwoDigits(std::uint16_t value);
CatalogueEntry MakeCatalogueEntry(std::string_view tag, const platform::FoundEntry& found);
// Makes room for entries 1 to count (and slot 0).
void EnsureCatalogueRoom(std::uint32_t count);

// Reading an entry.
bool EntryTagged(const CatalogueEntry& entry);
// Name field up to its first blank, ".", extension without trailing blanks.
BoundedString<12> EntryFileName(const CatalogueEntry& entry);
