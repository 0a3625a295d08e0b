// 8.3 names over host names, as pure rules: which host names are valid 8.3
// names, the alias of any other, and the DOS names of one directory's entries
// as a whole. No host calls: the listings (listing.h) fill a table of names
// with what the host has, and these rules name its entries.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/flat_index.h"
#include "platform/dos/internal.h"

namespace platform::dos {

// Whether a character may stand in a DOS 8.3 name (letters of either case).
bool IsValidNameChar(char c);
// Whether a host name is a valid 8.3 name, ignoring case.
bool IsValid83(std::string_view name);

// The alias numbered `number` for a host name (NAME~N.EXT, and past
// 999,999 a hashed base), as a directory's listing gives them out.
std::string AliasOf(std::string_view host, unsigned number);

// Whether two names are equal but for the case of ASCII letters.
inline bool SameButCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

// A DOS name kept in place: an alias has at most 12 characters, a name given
// out by a search at most 16.
struct DosKey {
  char Text[16];
  std::uint8_t Length = 0;
  bool Set(std::string_view name) {
    if (name.size() > sizeof Text) return false;
    std::memcpy(Text, name.data(), name.size());
    Length = static_cast<std::uint8_t>(name.size());
    return true;
  }
  std::string_view View() const { return {Text, Length}; }
};

// A valid 8.3 name's upper-case form, made as it is checked; false (and
// `dos` left in no defined state) for any other name.
bool UpperIfValid83(std::string_view name, DosKey& dos);

struct ListedEntry {
  std::uint32_t Host = 0;  // offset of the NUL-terminated host name in Text
  std::uint32_t HostLength = 0;
  std::uint8_t Type = DT_UNKNOWN;
  DosKey Dos;
};

// One directory's entries: their host names, their DOS names and the indices
// over both.
struct DirectoryNames;
void IndexEntry(const DirectoryNames& listing, std::uint32_t i);

struct DirectoryNames {
  std::string Text;  // the host names, each followed by a NUL
  std::vector<ListedEntry> Entries;
  // The tables by host name, made up to date when a name is looked up by
  // them: a search of a large directory names its entries and asks none.
  mutable FlatIndex ByHost;
  // Upper-case host name -> the smallest host name of that form.
  mutable FlatIndex ByUpper;
  mutable std::uint32_t HostsIndexed = 0;
  // DOS names, made when first needed and again after an entry is added.
  bool NamesMade = false;
  std::vector<std::uint32_t> DosOrder;
  // The table of DOS names, made only when a name is looked up by it (or
  // aliases are numbered): most listings are searched and never asked.
  mutable FlatIndex ByDos;
  mutable bool DosIndexed = false;

  std::string_view HostOf(std::uint32_t i) const {
    return {Text.data() + Entries[i].Host, Entries[i].HostLength};
  }
  void IndexHosts() const {
    if (HostsIndexed == Entries.size()) return;
    ByHost.Reserve(Entries.size());
    ByUpper.Reserve(Entries.size());
    for (; HostsIndexed < Entries.size(); ++HostsIndexed) IndexEntry(*this, HostsIndexed);
  }
  std::uint32_t FindHost(std::string_view host) const {
    IndexHosts();
    return ByHost.Find(HashText(host), [&](std::uint32_t i) { return HostOf(i) == host; });
  }
  // The entry whose host name equals `name` but for case.
  std::uint32_t FindUpper(std::string_view name) const {
    IndexHosts();
    return ByUpper.Find(HashUpper(name), [&](std::uint32_t i) { return SameButCase(HostOf(i), name); });
  }
  void IndexDos(std::uint32_t i) const {
    bool inserted = false;
    const std::string_view dos = Entries[i].Dos.View();
    ByDos.FindOrInsert(
        HashText(dos), i, [&](std::uint32_t j) { return Entries[j].Dos.View() == dos; }, inserted);
  }
  // The table of the names made so far (an entry still without one has an
  // empty name, which no lookup asks for).
  void IndexAllDos() const {
    ByDos.Clear();
    ByDos.Reserve(Entries.size());
    for (std::uint32_t i = 0; i < Entries.size(); ++i)
      if (Entries[i].Dos.Length) IndexDos(i);
    DosIndexed = true;
  }
  std::uint32_t FindDos(std::string_view dos) const {
    if (!DosIndexed) IndexAllDos();
    return ByDos.Find(HashText(dos), [&](std::uint32_t i) { return Entries[i].Dos.View() == dos; });
  }
};

// Adds an entry to the table (the tables by host name take it when next
// asked, IndexEntry); AddHost adds one whose DOS names are made again when
// next needed.
void AppendEntry(DirectoryNames& listing, std::string_view host, std::uint8_t type);
void AddHost(DirectoryNames& listing, std::string_view host, std::uint8_t type);

// Gives every entry its DOS name, once after the table last changed: valid
// 8.3 names keep their upper-case form unless another entry has the same
// form; every other entry gets NAME~N.EXT, numbered in host-name order and
// never taking a name that is in use. DosOrder then holds the entries sorted
// by DOS name.
void MakeNames(DirectoryNames& listing);

}  // namespace platform::dos
