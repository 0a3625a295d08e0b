// The names a search gave out, in the order given: a copy run asks for them
// in that order, so the last one found and the one after it are tried
// first; a search's names are found by halving, and only names given out
// later, once many came, are put in a table.
#include "platform/dos/name_memory.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/base/flat_index.h"
#include "platform/dos/short_names.h"

namespace platform::dos {
namespace {

// Where the record given out for `dos` stands among `records`, or
// FlatIndex::kNone. Records [0, sorted) came from one search, in DOS-name
// order; the few given out after them are looked through, so a search that
// gives out 100,000 names costs no table. Once more came later, `table` is
// made for all of them (from `indexed` on) and answers from then on.
template <class Records, class DosOf>
std::uint32_t FindGiven(const Records& records, std::size_t sorted, FlatIndex& table, std::size_t& indexed,
                        std::string_view dos, DosOf dosOf) {
  constexpr std::size_t kFewLater = 32;
  if (indexed == 0 && records.size() - sorted <= kFewLater) {
    for (std::size_t i = records.size(); i > sorted; --i)
      if (dosOf(records[i - 1]) == dos) return static_cast<std::uint32_t>(i - 1);
    const auto first = records.begin(), end = first + static_cast<std::ptrdiff_t>(sorted);
    const auto at = std::lower_bound(
        first, end, dos, [&](const auto& record, std::string_view name) { return dosOf(record) < name; });
    return at != end && dosOf(*at) == dos ? static_cast<std::uint32_t>(at - first) : FlatIndex::kNone;
  }
  table.Reserve(records.size());
  for (; indexed < records.size(); ++indexed) {
    const std::string_view name = dosOf(records[indexed]);
    bool inserted = false;
    table.FindOrInsert(
        HashText(name), static_cast<std::uint32_t>(indexed),
        [&](std::uint32_t j) { return dosOf(records[j]) == name; }, inserted);
  }
  return table.Find(HashText(dos), [&](std::uint32_t j) { return dosOf(records[j]) == dos; });
}

// Room for a search's names and some more: the next searches in the
// directory (the description list, a copy's destinations) add a few names,
// and a table grown then would be copied whole into memory never touched.
std::size_t WithRoom(std::size_t count) { return count + count / 8 + 64; }

// How many records lead in strictly rising DOS-name order: all of them, or
// none.
template <class Records, class DosOf>
std::size_t SortedCount(const Records& records, DosOf dosOf) {
  for (std::size_t i = 1; i < records.size(); ++i)
    if (!(dosOf(records[i - 1]) < dosOf(records[i]))) return 0;
  return records.size();
}

// The names a search gave out in one directory: DOS name -> host name.
struct DirMemory {
  struct Given {
    DosKey Dos;
    std::uint32_t Host = 0;  // offset in Hosts
    std::uint32_t HostLength = 0;
  };
  std::string Hosts;
  std::vector<Given> Names;
  std::size_t Sorted = 0;  // see FindGiven
  mutable FlatIndex ByDos;
  mutable std::size_t Indexed = 0;

  static std::string_view DosOf(const Given& given) { return given.Dos.View(); }
  std::string_view HostOf(const Given& given) const { return {Hosts.data() + given.Host, given.HostLength}; }
  std::uint32_t IndexOf(std::string_view dos) const {
    return FindGiven(Names, Sorted, ByDos, Indexed, dos, DosOf);
  }
  // A copy run asks for the names in the order the search gave them out, so
  // the last one found, and the one after it, are tried before the rest.
  const Given* Find(std::string_view dos) const {
    if (Next < Names.size() && Names[Next].Dos.View() == dos) return &Names[Next++];
    if (Next > 0 && Next <= Names.size() && Names[Next - 1].Dos.View() == dos) return &Names[Next - 1];
    std::uint32_t i = IndexOf(dos);
    if (i == FlatIndex::kNone) return nullptr;
    Next = i + 1;
    return &Names[i];
  }
  mutable std::size_t Next = 0;
};

// A DOS name -> the directory and entry it was last given out for (whose
// record holds the name).
struct AnyGiven {
  const DirMemory* Dir = nullptr;
  std::uint32_t Index = 0;
  static std::string_view DosOf(const AnyGiven& any) { return any.Dir->Names[any.Index].Dos.View(); }
};

struct NameMemory {
  std::unordered_map<std::string, std::unique_ptr<DirMemory>> ByDirectory;
  std::vector<AnyGiven> Any;
  std::size_t AnySorted = 0;  // see FindGiven
  FlatIndex AnyByDos;
  std::size_t AnyIndexed = 0;
  std::uint32_t NextAny = 0;  // tried first, as DirMemory::Next
  // The last directories GivenInDir looked up, with their memory (or none).
  std::pair<std::string, DirMemory*> LastMemory[2];
  unsigned NextLastMemory = 0;
};

NameMemory& State() {
  static NameMemory memory;
  return memory;
}

std::uint32_t AnyIndexOf(std::string_view dos) {
  NameMemory& names = State();
  return FindGiven(names.Any, names.AnySorted, names.AnyByDos, names.AnyIndexed, dos, AnyGiven::DosOf);
}

}  // namespace

bool GivenInDir(const std::string& dir, std::string_view dos, std::string_view& host) {
  NameMemory& names = State();
  if (names.ByDirectory.empty()) return false;
  // A copy run asks about the same two directories in turn.
  DirMemory* memory = nullptr;
  for (const auto& [known, at] : names.LastMemory)
    if (at && known == dir) memory = at;
  if (!memory) {
    auto found = names.ByDirectory.find(dir);
    memory = found == names.ByDirectory.end() ? nullptr : found->second.get();
    auto& slot = names.LastMemory[names.NextLastMemory++ % 2];
    slot.first = dir;
    slot.second = memory;
  }
  if (!memory) return false;
  const DirMemory::Given* given = memory->Find(dos);
  if (!given) return false;
  host = memory->HostOf(*given);
  return true;
}

bool GivenAnywhere(std::string_view dos, std::string_view& host) {
  NameMemory& names = State();
  // The name found last, or the one after it, before the table.
  auto at = [&](std::uint32_t j) { return j < names.Any.size() && AnyGiven::DosOf(names.Any[j]) == dos; };
  std::uint32_t i = names.NextAny;
  if (!at(i)) {
    i = names.NextAny - 1;
    if (names.NextAny == 0 || !at(i)) i = AnyIndexOf(dos);
  }
  if (i == FlatIndex::kNone) return false;
  names.NextAny = i + 1;
  const AnyGiven& any = names.Any[i];
  host = any.Dir->HostOf(any.Dir->Names[any.Index]);
  return true;
}

void KeepGivenNames(const std::string& dir, const GivenNames& given) {
  NameMemory& names = State();
  std::unique_ptr<DirMemory>& slot = names.ByDirectory[dir];
  if (!slot) {
    slot = std::make_unique<DirMemory>();
    for (auto& last : names.LastMemory) last = {};
  }
  DirMemory& memory = *slot;
  // A search gives each DOS name once, in order: into memories that hold
  // nothing yet the names go as they come (see FindGiven).
  const bool freshMemory = memory.Names.empty();
  if (freshMemory) {
    memory.Names.reserve(WithRoom(given.Count()));
    memory.Hosts.reserve(WithRoom(given.Search.Hosts.size()));
    for (std::size_t i = 0; i < given.Count(); ++i) {
      DosKey key;
      if (!key.Set(given.Dos(i))) continue;
      const std::string_view host = given.Host(i);
      memory.Names.push_back(
          {key, static_cast<std::uint32_t>(memory.Hosts.size()), static_cast<std::uint32_t>(host.size())});
      memory.Hosts.append(host);
    }
    memory.Sorted = SortedCount(memory.Names, DirMemory::DosOf);
    if (names.Any.empty()) {
      names.Any.reserve(WithRoom(memory.Names.size()));
      for (std::uint32_t i = 0; i < memory.Names.size(); ++i) names.Any.push_back({&memory, i});
      names.AnySorted = memory.Sorted;
      return;
    }
  }
  for (std::size_t i = 0; i < given.Count(); ++i) {
    const std::string_view dos = given.Dos(i), host = given.Host(i);
    DosKey key;
    if (!key.Set(dos)) continue;
    std::uint32_t at = memory.IndexOf(dos);
    if (at == FlatIndex::kNone || memory.HostOf(memory.Names[at]) != host) {
      DirMemory::Given record{key, static_cast<std::uint32_t>(memory.Hosts.size()),
                              static_cast<std::uint32_t>(host.size())};
      memory.Hosts.append(host);
      if (at == FlatIndex::kNone) {
        at = static_cast<std::uint32_t>(memory.Names.size());
        memory.Names.push_back(record);
      } else {
        memory.Names[at] = record;
      }
    }
    const std::uint32_t any = AnyIndexOf(dos);
    if (any == FlatIndex::kNone)
      names.Any.push_back({&memory, at});
    else
      names.Any[any] = {&memory, at};
  }
}

void ForgetGivenNames() {
  NameMemory& names = State();
  names.ByDirectory.clear();
  names.Any.clear();
  names.AnyByDos.Clear();
  names.AnySorted = names.AnyIndexed = 0;
  names.NextAny = 0;
  for (auto& last : names.LastMemory) last = {};
}

}  // namespace platform::dos
