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
// The search behind a scan: every ordinary file the pattern finds, at
// hand in `search.Matches`; false when none is found.
bool FindCatalogueMatches(std::string_view pattern, platform::SearchRec& search);
// Entries first to last laid out from matches first-1 to last-1 of the
// search, with their exact sizes; the table has room for them. Touches
// nothing but those entries, so parts may be laid out on several threads.
void LayOutMatches(const platform::SearchRec& search, std::string_view tag, std::uint32_t first,
                   std::uint32_t last);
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
