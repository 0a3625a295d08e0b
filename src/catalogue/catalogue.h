// The catalogue's scan, its lines and reading an entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bounded_string.h"
#include "platform/dos_files.h"
#include "records/catalogue.h"

void ScanSources(std::string_view pattern);
BoundedString<kWorkCapacity> TwoDigits(std::uint16_t value);
CatalogueEntry MakeCatalogueEntry(std::string_view tag, const platform::FoundEntry& found);
// Makes room for entries 1 to count (and slot 0).
void EnsureCatalogueRoom(std::uint32_t count);

// Reading an entry.
bool EntryTagged(const CatalogueEntry& entry);
// Name field up to its first blank, ".", extension without trailing blanks.
BoundedString<12> EntryFileName(const CatalogueEntry& entry);
