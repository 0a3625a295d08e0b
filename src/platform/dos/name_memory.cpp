// The names a search gave out, kept in flat tables: a copy run asks for them
// in the order they were given, so the last one found and the one after it
// are tried first.
#include "platform/dos/name_memory.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/base/flat_index.h"
#include "platform/dos/short_names.h"

namespace platform::dos {
namespace {

// The names a search gave out in one directory: DOS name -> host name.
struct DirMemory {
  struct Given {
    DosKey Dos;
    std::uint32_t Host = 0;  // offset in Hosts
    std::uint32_t HostLength = 0;
  };
  std::string Hosts;
  std::vector<Given> Names;
  FlatIndex ByDos;

  std::string_view HostOf(const Given& given) const { return {Hosts.data() + given.Host, given.HostLength}; }
  // A copy run asks for the names in the order the search gave them out, so
  // the last one found, and the one after it, are tried before the table.
  const Given* Find(std::string_view dos) const {
    if (Next < Names.size() && Names[Next].Dos.View() == dos) return &Names[Next++];
    if (Next > 0 && Next <= Names.size() && Names[Next - 1].Dos.View() == dos) return &Names[Next - 1];
    std::uint32_t i = ByDos.Find(HashText(dos), [&](std::uint32_t j) { return Names[j].Dos.View() == dos; });
    if (i == FlatIndex::kNone) return nullptr;
    Next = i + 1;
    return &Names[i];
  }
  mutable std::size_t Next = 0;
};

// A DOS name -> the directory and entry it was last given out for.
struct AnyGiven {
  DosKey Dos;
  const DirMemory* Dir = nullptr;
  std::uint32_t Index = 0;
};

struct NameMemory {
  std::unordered_map<std::string, std::unique_ptr<DirMemory>> ByDirectory;
  std::vector<AnyGiven> Any;
  FlatIndex AnyByDos;
  std::uint32_t NextAny = 0;  // tried first, as DirMemory::Next
  // The last directories GivenInDir looked up, with their memory (or none).
  std::pair<std::string, DirMemory*> LastMemory[2];
  unsigned NextLastMemory = 0;
};

NameMemory& State() {
  static NameMemory memory;
  return memory;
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
  auto at = [&](std::uint32_t j) { return j < names.Any.size() && names.Any[j].Dos.View() == dos; };
  std::uint32_t i = names.NextAny;
  if (!at(i)) {
    i = names.NextAny - 1;
    if (names.NextAny == 0 || !at(i))
      i = names.AnyByDos.Find(HashText(dos), [&](std::uint32_t j) { return names.Any[j].Dos.View() == dos; });
  }
  if (i == FlatIndex::kNone) return false;
  names.NextAny = i + 1;
  const AnyGiven& any = names.Any[i];
  host = any.Dir->HostOf(any.Dir->Names[any.Index]);
  return true;
}

void KeepGivenNames(const std::string& dir, const std::vector<GivenName>& given) {
  NameMemory& names = State();
  std::unique_ptr<DirMemory>& slot = names.ByDirectory[dir];
  if (!slot) {
    slot = std::make_unique<DirMemory>();
    for (auto& last : names.LastMemory) last = {};
  }
  DirMemory& memory = *slot;
  memory.ByDos.Reserve(memory.Names.size() + given.size());
  names.AnyByDos.Reserve(names.Any.size() + given.size());
  for (const GivenName& name : given) {
    DosKey key;
    if (!key.Set(name.Dos)) continue;
    const std::uint32_t hash = HashText(name.Dos);
    bool inserted = false;
    const auto next = static_cast<std::uint32_t>(memory.Names.size());
    std::uint32_t at = memory.ByDos.FindOrInsert(
        hash, next, [&](std::uint32_t j) { return memory.Names[j].Dos.View() == name.Dos; }, inserted);
    if (inserted || memory.HostOf(memory.Names[at]) != name.Host) {
      DirMemory::Given record{key, static_cast<std::uint32_t>(memory.Hosts.size()),
                              static_cast<std::uint32_t>(name.Host.size())};
      memory.Hosts.append(name.Host);
      if (inserted)
        memory.Names.push_back(record);
      else
        memory.Names[at] = record;
    }
    const auto nextAny = static_cast<std::uint32_t>(names.Any.size());
    std::uint32_t any = names.AnyByDos.FindOrInsert(
        hash, nextAny, [&](std::uint32_t j) { return names.Any[j].Dos.View() == name.Dos; }, inserted);
    if (inserted)
      names.Any.push_back({key, &memory, at});
    else
      names.Any[any] = {key, &memory, at};
  }
}

void ForgetGivenNames() {
  NameMemory& names = State();
  names.ByDirectory.clear();
  names.Any.clear();
  names.AnyByDos.Clear();
  names.NextAny = 0;
  for (auto& last : names.LastMemory) last = {};
}

}  // namespace platform::dos
