// DOS names over host names: directory listings with their 8.3 names and
// aliases, the name memory, and the resolver from DOS paths to host paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/dos/files.h"
#include "platform/dos/internal.h"
#include "platform/terminal/console.h"

namespace platform {
namespace dos {

namespace {

// What tells a directory's content changed. Timestamps are coarse on many
// file systems, so a listing read within one tick of the last change may
// miss a later change in that tick: such a listing is not sure, and a
// lookup that must be right reads it again (see Listing::Sure).
struct Stamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::int64_t Mtime = 0;
  std::int64_t Ctime = 0;
  off_t Size = 0;
  bool operator==(const Stamp&) const = default;
};

std::int64_t Nanos(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

std::int64_t RealNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

bool StampOf(const struct stat& st, Stamp& stamp) {
  if (!S_ISDIR(st.st_mode)) return false;
  stamp = Stamp{st.st_dev, st.st_ino, Nanos(st.st_mtim), Nanos(st.st_ctim), st.st_size};
  return true;
}

bool ReadStamp(const std::string& dir, Stamp& stamp) {
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && StampOf(st, stamp);
}

bool SameButCase(std::string_view a, std::string_view b) {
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

struct ListedEntry {
  std::uint32_t Host = 0;  // offset of the NUL-terminated host name in Text
  std::uint32_t HostLength = 0;
  std::uint8_t Type = DT_UNKNOWN;
  DosKey Dos;
};

struct Listing {
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (Held >= 0) close(Held);
  }

  Stamp At;
  // A descriptor on the directory (O_PATH), opened at the first create in
  // it, so the stamp after our own create is read without walking the path.
  int Held = -1;
  std::int64_t ReadAt = 0;  // wall clock before the directory was read
  std::int64_t Tick = 0;    // how coarse its timestamps may be
  // Whether no change can hide behind an unchanged stamp.
  bool Sure() const { return ReadAt >= At.Mtime + Tick; }
  // The calls that read the directory and that last found its stamp current.
  std::uint64_t ReadIn = 0;
  std::uint64_t CheckedIn = 0;

  std::string Text;  // the host names, each followed by a NUL
  std::vector<ListedEntry> Entries;
  FlatIndex ByHost;
  // Upper-case host name -> the smallest host name of that form.
  FlatIndex ByUpper;
  // DOS names, made when first needed and again after an entry is added.
  bool NamesMade = false;
  FlatIndex ByDos;
  std::vector<std::uint32_t> DosOrder;

  std::string_view HostOf(std::uint32_t i) const {
    return {Text.data() + Entries[i].Host, Entries[i].HostLength};
  }
  std::uint32_t FindHost(std::string_view host) const {
    return ByHost.Find(HashText(host), [&](std::uint32_t i) { return HostOf(i) == host; });
  }
  // The entry whose host name equals `name` but for case.
  std::uint32_t FindUpper(std::string_view name) const {
    return ByUpper.Find(HashUpper(name), [&](std::uint32_t i) { return SameButCase(HostOf(i), name); });
  }
  std::uint32_t FindDos(std::string_view dos) const {
    return ByDos.Find(HashText(dos), [&](std::uint32_t i) { return Entries[i].Dos.View() == dos; });
  }
};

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

// The answer of the last lookup, which a create of that very name acts on
// (as any check-then-act does) instead of asking the host again.
struct LookupMemo {
  bool Valid = false;
  std::string Dir;
  std::string Component;
  std::string Host;
  bool Found = false;
  std::uint64_t Call = 0;
};

// The destination named exactly (NameExactly), and what the last open of it
// found, for the create that follows.
struct ExactName {
  std::string Path;
  std::string Host;
  bool Known = false;
  bool Exists = false;
};

struct Names {
  std::unordered_map<std::string, std::unique_ptr<Listing>> Listings;
  std::unordered_map<std::string, std::unique_ptr<DirMemory>> Memory;
  std::vector<AnyGiven> Any;
  FlatIndex AnyByDos;
  std::uint32_t NextAny = 0;  // tried first, as DirMemory::Next
  // Resolved directories: the DOS directory path as given -> host path.
  std::unordered_map<std::string, std::string> Directories;
  // The last directories GivenInDir looked up, with their memory (or none).
  std::pair<std::string, DirMemory*> LastMemory[2];
  unsigned NextLastMemory = 0;
  std::uint64_t Call = 1;
  LookupMemo Memo;
  ExactName Exact;
  // Host directory -> whether it folds case, as NamedExactly found.
  std::unordered_map<std::string, bool> Folds;
  std::string Scratch;  // host paths built for a single host call
};

Names& State() {
  static Names names;
  return names;
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + name.size() + 1);
  path += dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// dir/name in a buffer kept between calls, for a host call that needs the
// path only while it runs.
const char* ScratchPath(std::string_view dir, std::string_view name) {
  std::string& path = State().Scratch;
  path.assign(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path.c_str();
}

bool EntryExists(const std::string& dir, std::string_view name) {
  struct stat st {};
  return lstat(ScratchPath(dir, name), &st) == 0;
}

// Whether an entry of that very name is there: where case folds, an entry
// of another case also answers to it.
bool EntryNamed(const std::string& dir, std::string_view name) {
  return EntryExists(dir, name) && NamedExactly(dir, name);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void IndexEntry(Listing& listing, std::uint32_t i) {
  std::string_view host = listing.HostOf(i);
  bool inserted = false;
  listing.ByHost.FindOrInsert(
      HashText(host), i, [&](std::uint32_t j) { return listing.HostOf(j) == host; }, inserted);
  std::uint32_t& upper = listing.ByUpper.FindOrInsert(
      HashUpper(host), i, [&](std::uint32_t j) { return SameButCase(listing.HostOf(j), host); }, inserted);
  if (!inserted && host < listing.HostOf(upper)) upper = i;
}

void AppendEntry(Listing& listing, std::string_view host, std::uint8_t type) {
  ListedEntry entry;
  entry.Host = static_cast<std::uint32_t>(listing.Text.size());
  entry.HostLength = static_cast<std::uint32_t>(host.size());
  entry.Type = type;
  listing.Text.append(host);
  listing.Text.push_back('\0');
  listing.Entries.push_back(entry);
}

void AddHost(Listing& listing, std::string_view host, std::uint8_t type) {
  AppendEntry(listing, host, type);
  IndexEntry(listing, static_cast<std::uint32_t>(listing.Entries.size() - 1));
  listing.NamesMade = false;
}

// Reads the directory through `dirFd` when the caller opened it (freshly,
// so it reads from the start), else opens it.
bool ReadListing(const std::string& dir, Listing& listing, int dirFd) {
  std::int64_t readAt = RealNanos();
  int fd = dirFd >= 0 ? dirFd : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && StampOf(st, listing.At);
  alignas(dirent64) static char buffer[64 * 1024];
  while (ok) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      AppendEntry(listing, name, entry->d_type);
    }
  }
  if (dirFd < 0) close(fd);
  if (!ok) return false;
  listing.ByHost.Reserve(listing.Entries.size());
  listing.ByUpper.Reserve(listing.Entries.size());
  for (std::uint32_t i = 0; i < listing.Entries.size(); ++i) IndexEntry(listing, i);
  listing.ReadAt = readAt;
  // A file system that keeps whole seconds gets a margin of seconds.
  listing.Tick = st.st_mtim.tv_nsec == 0 ? 2500000000 : 25000000;
  return true;
}

// The listing of a host directory as the host has it now: its stamp is
// checked at most once per call, and it is read again only when it changed
// (or, for a lookup that must be sure, when a change could hide in its
// stamp).
using ListingSlot = std::unordered_map<std::string, std::unique_ptr<Listing>>::iterator;

Listing* CurrentListing(const std::string& dir, bool mustBeSure, int dirFd, ListingSlot found) {
  Names& names = State();
  if (found != names.Listings.end()) {
    Listing& listing = *found->second;
    if (listing.ReadIn == names.Call) return &listing;
    if (!mustBeSure || listing.Sure()) {
      if (listing.CheckedIn == names.Call) return &listing;
      struct stat st {};
      Stamp now;
      bool read = (dirFd >= 0 ? fstat(dirFd, &st) : stat(dir.c_str(), &st)) == 0 && StampOf(st, now);
      if (read && now == listing.At) {
        listing.CheckedIn = names.Call;
        return &listing;
      }
    }
  }
  auto fresh = std::make_unique<Listing>();
  if (!ReadListing(dir, *fresh, dirFd)) {
    if (found != names.Listings.end()) names.Listings.erase(found);
    return nullptr;
  }
  fresh->ReadIn = fresh->CheckedIn = names.Call;
  Listing* result = fresh.get();
  if (found != names.Listings.end())
    found->second = std::move(fresh);
  else
    names.Listings.emplace(dir, std::move(fresh));
  return result;
}

Listing* CurrentListing(const std::string& dir, bool mustBeSure, int dirFd = -1) {
  return CurrentListing(dir, mustBeSure, dirFd, State().Listings.find(dir));
}

// The first six valid characters of the base and the first three of the
// extension, upper case: all an alias takes from its host name.
struct AliasParts {
  char Base[6];
  std::uint8_t BaseLength = 0;
  char Ext[3];
  std::uint8_t ExtLength = 0;
};

AliasParts SplitForAlias(std::string_view host) {
  std::size_t dot = host.rfind('.');
  std::string_view base = host, ext;
  if (dot != std::string_view::npos && dot > 0) {
    base = host.substr(0, dot);
    ext = host.substr(dot + 1);
  }
  AliasParts parts;
  for (char c : base) {
    if (parts.BaseLength == sizeof parts.Base) break;
    if (IsValidNameChar(c)) parts.Base[parts.BaseLength++] = UpperChar(c);
  }
  for (char c : ext) {
    if (parts.ExtLength == sizeof parts.Ext) break;
    if (IsValidNameChar(c)) parts.Ext[parts.ExtLength++] = UpperChar(c);
  }
  if (parts.BaseLength == 0) parts.Base[parts.BaseLength++] = '_';
  return parts;
}

// Ends an alias whose base ends at `out` with the extension, if any.
DosKey WithExtension(const AliasParts& parts, DosKey& alias, char* out) {
  if (parts.ExtLength) {
    *out++ = '.';
    out = std::copy(parts.Ext, parts.Ext + parts.ExtLength, out);
  }
  alias.Length = static_cast<std::uint8_t>(out - alias.Text);
  return alias;
}

// The largest number that still fits behind a one-letter base: "A~999999".
constexpr unsigned kLargestNumbered = 999999;

// Past kLargestNumbered the base is the first letter and five base-36
// characters of a hash of the parts, with ~1 to ~9 behind: 544 million more
// names for the same parts, and names of other parts spread apart. The hash
// is of the parts alone, so the aliases stay those of the directory content.
DosKey HashedAlias(const AliasParts& parts, unsigned beyond) {
  constexpr std::uint32_t kSlots = 36u * 36u * 36u * 36u * 36u;
  char key[sizeof parts.Base + 1 + sizeof parts.Ext];
  char* end = std::copy(parts.Base, parts.Base + parts.BaseLength, key);
  *end++ = '.';
  end = std::copy(parts.Ext, parts.Ext + parts.ExtLength, end);
  const std::uint32_t hash = HashText(std::string_view(key, static_cast<std::size_t>(end - key)));
  std::uint32_t slot = static_cast<std::uint32_t>((std::uint64_t{hash} + beyond / 9) % kSlots);
  DosKey alias;
  char* out = alias.Text;
  *out++ = parts.Base[0];
  for (int i = 4; i >= 0; --i) {
    const std::uint32_t digit = slot % 36;
    slot /= 36;
    out[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  out += 5;
  *out++ = '~';
  *out++ = static_cast<char>('1' + beyond % 9);
  return WithExtension(parts, alias, out);
}

// BASE~N.EXT, the base cut so that base and number fit eight characters.
DosKey AliasFrom(const AliasParts& parts, unsigned number) {
  if (number > kLargestNumbered) return HashedAlias(parts, number - kLargestNumbered - 1);
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number);
  std::size_t tail = static_cast<std::size_t>(length) + 1;
  std::size_t keep = std::min<std::size_t>(8 - tail, parts.BaseLength);
  DosKey alias;
  char* out = alias.Text;
  out = std::copy(parts.Base, parts.Base + keep, out);
  *out++ = '~';
  while (length) *out++ = digits[--length];
  return WithExtension(parts, alias, out);
}

}  // namespace

std::string AliasOf(std::string_view host, unsigned number) {
  return std::string(AliasFrom(SplitForAlias(host), number).View());
}

namespace {

// Valid 8.3 names keep their upper-case form unless another entry has the
// same form; every other entry gets NAME~N.EXT, numbered in host-name order
// and never taking a name that is in use.
// Indices sorted by the text each stands for: by its first eight bytes as a
// number first, so most comparisons need no look at the text.
template <class TextOf>
void SortByText(std::vector<std::uint32_t>& order, TextOf textOf) {
  struct Keyed {
    std::uint64_t Prefix;
    std::uint32_t Index;
  };
  std::vector<Keyed> keyed(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::string_view text = textOf(order[i]);
    std::uint64_t prefix = 0;
    for (std::size_t k = 0; k < 8; ++k)
      prefix = prefix << 8 | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
    keyed[i] = {prefix, order[i]};
  }
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return textOf(a.Index) < textOf(b.Index);
  });
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].Index;
}

void MakeNames(Listing& listing) {
  if (listing.NamesMade) return;
  const auto count = static_cast<std::uint32_t>(listing.Entries.size());

  // Every entry of a form that several entries share: ByUpper keeps one of
  // them, so each other one finds a different entry there.
  std::vector<bool> shared(count, false);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t kept = listing.FindUpper(listing.HostOf(i));
    if (kept != i) shared[i] = shared[kept] = true;
  }

  listing.ByDos.Clear();
  listing.ByDos.Reserve(count);
  auto insertDos = [&](std::uint32_t i) {
    bool inserted = false;
    std::string_view dos = listing.Entries[i].Dos.View();
    listing.ByDos.FindOrInsert(
        HashText(dos), i, [&](std::uint32_t j) { return listing.Entries[j].Dos.View() == dos; }, inserted);
  };
  std::vector<std::uint32_t> aliased;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view host = listing.HostOf(i);
    if (!shared[i] && IsValid83(host)) {
      DosKey& dos = listing.Entries[i].Dos;
      dos.Length = static_cast<std::uint8_t>(host.size());
      for (std::size_t k = 0; k < host.size(); ++k) dos.Text[k] = UpperChar(host[k]);
      insertDos(i);
    } else {
      aliased.push_back(i);
    }
  }
  // The next number to try per base and extension, so a thousand similar
  // names do not try a thousand numbers each.
  struct Counter {
    DosKey Key;  // base, '.', extension
    unsigned Next = 1;
  };
  std::vector<Counter> counters;
  FlatIndex counterIndex;
  SortByText(aliased, [&](std::uint32_t i) { return listing.HostOf(i); });
  for (std::uint32_t i : aliased) {
    AliasParts parts = SplitForAlias(listing.HostOf(i));
    Counter wanted;
    char* out = std::copy(parts.Base, parts.Base + parts.BaseLength, wanted.Key.Text);
    *out++ = '.';
    out = std::copy(parts.Ext, parts.Ext + parts.ExtLength, out);
    wanted.Key.Length = static_cast<std::uint8_t>(out - wanted.Key.Text);
    std::string_view key = wanted.Key.View();
    bool inserted = false;
    std::uint32_t at = counterIndex.FindOrInsert(
        HashText(key), static_cast<std::uint32_t>(counters.size()),
        [&](std::uint32_t j) { return counters[j].Key.View() == key; }, inserted);
    if (inserted) counters.push_back(wanted);
    unsigned& number = counters[at].Next;
    DosKey alias = AliasFrom(parts, number);
    while (listing.FindDos(alias.View()) != FlatIndex::kNone) alias = AliasFrom(parts, ++number);
    ++number;
    listing.Entries[i].Dos = alias;
    insertDos(i);
  }

  listing.DosOrder.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) listing.DosOrder[i] = i;
  SortByText(listing.DosOrder, [&](std::uint32_t i) { return listing.Entries[i].Dos.View(); });
  listing.NamesMade = true;
}

// The host name the search gave out for `dos` in `dir`, or for `dos` in
// any directory last.
bool GivenInDir(const std::string& dir, std::string_view dos, std::string_view& host) {
  Names& names = State();
  if (names.Memory.empty()) return false;
  // A copy run asks about the same two directories in turn.
  DirMemory* memory = nullptr;
  for (const auto& [known, at] : names.LastMemory)
    if (at && known == dir) memory = at;
  if (!memory) {
    auto found = names.Memory.find(dir);
    memory = found == names.Memory.end() ? nullptr : found->second.get();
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
  Names& names = State();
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

// The lookup below for a remembered name `given`, with each host name tried
// looked up in a current listing instead of on the host.
bool AnswerFromListing(const Listing& listing, std::string_view component, std::string_view given,
                       std::string& hostName) {
  auto take = [&](std::uint32_t found) {
    if (found == FlatIndex::kNone) return false;
    hostName = listing.HostOf(found);
    return true;
  };
  // Every name tried below equals `component` but for case, when `given`
  // does: an empty class of that form answers them all at once.
  if (SameButCase(given, component) && listing.FindUpper(given) == FlatIndex::kNone) return false;
  if (take(listing.FindHost(given))) return true;
  if (given != component && take(listing.FindHost(component))) return true;
  std::string_view typed = TypedName(component);
  if (!typed.empty() && typed != component && take(listing.FindHost(typed))) return true;
  return take(listing.FindUpper(given)) || take(listing.FindUpper(component));
}

// A component in upper case is a DOS name as the program builds them: the
// name memory answers it first. One with lower-case letters is a host name
// that the user typed, looked up as it stands first.
bool LookupOnHost(const std::string& dir, std::string_view component, std::string& hostName) {
  bool dosForm = !HasLowerCase(component);
  std::string_view inDir, given;
  bool hasInDir = false, hasGiven = false;
  if (dosForm) {
    hasInDir = GivenInDir(dir, component, inDir);
    if (hasInDir && EntryNamed(dir, inDir)) {
      hostName = inDir;
      return true;
    }
    hasGiven = GivenAnywhere(component, given);
    if (hasGiven && !hasInDir) {
      // A name given out for another directory, as a copy's destination: the
      // listing of this one, found current, answers in every case at the
      // cost of one look at the directory instead of one per name tried.
      auto& listings = State().Listings;
      auto cached = listings.find(dir);
      if (cached != listings.end()) {
        if (Listing* listing = CurrentListing(dir, false, -1, cached))
          return AnswerFromListing(*listing, component, given, hostName);
      }
    }
    if (hasGiven && !(hasInDir && given == inDir) && EntryNamed(dir, given)) {
      hostName = given;
      return true;
    }
    if (!hasGiven && hasInDir) {
      given = inDir;
      hasGiven = true;
    }
  }
  if ((!hasGiven || given != component) && EntryNamed(dir, component)) {
    hostName = component;
    return true;
  }
  if (dosForm) {
    std::string_view typed = TypedName(component);
    if (!typed.empty() && typed != component && EntryNamed(dir, typed)) {
      hostName = typed;
      return true;
    }
  }

  // A remembered name only asks whether the same name in another case is
  // there, which a listing kept up by our own creates answers.
  Listing* listing = CurrentListing(dir, !hasGiven);
  if (!listing) return false;
  auto byUpper = [&](std::string_view name) {
    std::uint32_t found = listing->FindUpper(name);
    if (found == FlatIndex::kNone) return false;
    hostName = listing->HostOf(found);
    return true;
  };
  if (hasGiven) {
    // A remembered name stands for its host name: the same name in another
    // case is the same file, another file's alias is not.
    return byUpper(given) || byUpper(component);
  }
  if (byUpper(component)) return true;
  if (component.find('~') == std::string_view::npos) return false;
  std::string upper = Upper(component);
  MakeNames(*listing);
  std::uint32_t found = listing->FindDos(upper);
  if (found == FlatIndex::kNone) return false;
  hostName = listing->HostOf(found);
  return true;
}

bool Lookup(const std::string& dir, std::string_view component, std::string& hostName, bool forCreate) {
  Names& names = State();
  LookupMemo& memo = names.Memo;
  if (forCreate && memo.Valid && memo.Dir == dir && memo.Component == component) {
    memo.Valid = false;
    // The listing that lookup found current stands for this call too.
    auto listing = names.Listings.find(dir);
    if (listing != names.Listings.end() && listing->second->CheckedIn == memo.Call)
      listing->second->CheckedIn = names.Call;
    hostName = memo.Host;
    return memo.Found;
  }
  bool found = LookupOnHost(dir, component, hostName);
  memo.Valid = true;
  memo.Dir = dir;
  memo.Component.assign(component);
  memo.Host = found ? hostName : std::string();
  memo.Found = found;
  memo.Call = names.Call;
  return found;
}

// The host name a new entry gets: the one the search gave out for its DOS
// name, or the one the user typed, or the name as it stands.
std::string NewEntryName(const std::string& dir, std::string_view component) {
  if (!HasLowerCase(component)) {
    std::string_view given;
    if (GivenInDir(dir, component, given) || GivenAnywhere(component, given)) return std::string(given);
    std::string_view typed = TypedName(component);
    if (!typed.empty()) return std::string(typed);
  }
  return std::string(component);
}

// The key of the Directories cache: how many leading components are exact,
// then the components.
const std::string& DirectoryKey(const DosPath& path, std::size_t count) {
  static std::string key;
  std::size_t exact = std::min(path.ExactParts, count);
  key = path.Relative ? "." + std::to_string(path.Ups) : std::to_string(exact);
  for (std::size_t i = 0; i < count; ++i) {
    key += '/';
    key += path.Parts[i];
  }
  return key;
}

bool CachedDirectory(const DosPath& path, std::size_t count, std::string& hostDir) {
  if (InGoneDirectory(path)) return false;
  if (count == 0) {
    hostDir = BaseDirectory(path);
    return true;
  }
  auto& directories = State().Directories;
  auto known = directories.find(DirectoryKey(path, count));
  if (known == directories.end()) return false;
  hostDir = known->second;
  return true;
}

// Whether a directory the cache gave without a check is still there. A
// listing checked in this call has looked at it already.
bool DirectoryStillThere(const std::string& dir) {
  Names& names = State();
  auto listing = names.Listings.find(dir);
  if (listing != names.Listings.end() && listing->second->CheckedIn == names.Call) return true;
  return IsDirectory(dir);
}

// The host directory of the last component: the cached one without a check
// (`unchecked` then), else resolved.
int DirectoryOfLast(const DosPath& path, std::string& dir, bool& unchecked) {
  const std::size_t count = path.Parts.size() - 1;
  unchecked = CachedDirectory(path, count, dir);
  return unchecked ? 0 : ResolveDirectory(path, count, dir);
}

int Resolve(const DosPath& path, Resolved& out, bool forCreate, ExactName* exact) {
  if (path.Drive != 'C') return kInvalidDrive;
  if (InGoneDirectory(path)) return kPathNotFound;
  if (path.Parts.empty()) {
    out.Host = out.Dir = BaseDirectory(path);
    out.Name.clear();
    out.Exists = true;
    return 0;
  }
  if (exact) {
    // Only that host name: no other case, no alias, nothing remembered.
    bool unchecked = false;
    if (int result = DirectoryOfLast(path, out.Dir, unchecked)) return result;
    out.Name = exact->Host;
    out.Exact = true;
    if (forCreate && exact->Known) {
      out.Exists = exact->Exists;
      exact->Known = false;
    } else {
      out.Exists = EntryNamed(out.Dir, out.Name);
    }
    out.Host = Join(out.Dir, out.Name);
    return 0;
  }
  std::size_t count = path.Parts.size();
  bool unchecked = CachedDirectory(path, count - 1, out.Dir);
  if (!unchecked) {
    if (int result = ResolveDirectory(path, count - 1, out.Dir)) return result;
  }
  std::string_view last = path.Parts.back();
  if (count - 1 < path.ExactParts) {
    out.Name.assign(last);
    out.Exists = EntryExists(out.Dir, last);
  } else {
    out.Exists = Lookup(out.Dir, last, out.Name, forCreate);
    if (!out.Exists) out.Name = NewEntryName(out.Dir, last);
  }
  // A name found on the host proves its directory; a name not found asks
  // whether the directory the cache gave is still there at all.
  if (!out.Exists && unchecked && count > 1 && !DirectoryStillThere(out.Dir)) {
    ForgetDirectory(path, count - 1);
    State().Memo.Valid = false;
    if (int result = ResolveDirectory(path, count - 1, out.Dir)) return result;
    out.Exists = Lookup(out.Dir, last, out.Name, false);
    if (!out.Exists) out.Name = NewEntryName(out.Dir, last);
  }
  out.Host = Join(out.Dir, out.Name);
  return 0;
}

}  // namespace

void BeginCall() { ++State().Call; }

bool LookupEntry(const std::string& dir, std::string_view component, std::string& hostName) {
  return Lookup(dir, component, hostName, false);
}

int ResolveDirectory(const DosPath& path, std::size_t count, std::string& hostDir, bool check) {
  if (path.Drive != 'C') return kInvalidDrive;
  if (InGoneDirectory(path)) return kPathNotFound;
  if (count == 0) {
    hostDir = BaseDirectory(path);
    return 0;
  }
  auto& directories = State().Directories;
  const std::string& key = DirectoryKey(path, count);
  if (auto known = directories.find(key); known != directories.end()) {
    if (!check || IsDirectory(known->second)) {
      hostDir = known->second;
      return 0;
    }
    directories.erase(known);
  }
  std::string cacheKey = key;
  std::size_t exact = std::min(path.ExactParts, count);
  // Host paths are built as "/A/B" from the root, as "./A/B" from an
  // unnamed working directory.
  std::string host = path.Relative ? BaseDirectory(path) : std::string();
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    if (i < exact) {
      name.assign(path.Parts[i]);
    } else if (!LookupEntry(host.empty() ? std::string("/") : host, path.Parts[i], name)) {
      return kPathNotFound;
    }
    host += '/';
    host += name;
  }
  if (!IsDirectory(host)) return kPathNotFound;
  directories.emplace(std::move(cacheKey), host);
  hostDir = std::move(host);
  return 0;
}

void ForgetDirectory(const DosPath& path, std::size_t count) {
  if (count == 0) return;
  State().Directories.erase(DirectoryKey(path, count));
}

int Resolve(const DosPath& path, Resolved& out) { return Resolve(path, out, false, nullptr); }

namespace {

ExactName* ExactFor(std::string_view path) {
  ExactName& exact = State().Exact;
  return !exact.Host.empty() && exact.Path == path ? &exact : nullptr;
}

}  // namespace

int Resolve(std::string_view path, Resolved& out) {
  DosPath split;
  SplitDosPath(path, split);
  return Resolve(split, out, false, ExactFor(path));
}

int ResolveForCreate(std::string_view path, Resolved& out) {
  DosPath split;
  SplitDosPath(path, split);
  return Resolve(split, out, true, ExactFor(path));
}

int ExactHost(std::string_view path, const DosPath& split, std::string& dir, std::string& host) {
  ExactName* exact = ExactFor(path);
  if (!exact || split.Drive != 'C' || split.Parts.empty()) return kNotExact;
  bool unchecked = false;
  if (int result = DirectoryOfLast(split, dir, unchecked)) return result;
  host = Join(dir, exact->Host);
  return 0;
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `dir` may fold case, told by `name`, an entry the host finds
// there: the same name with each ASCII letter in its other case finds an
// entry too where case folds, and mostly nothing where it does not. Only a
// directory that holds both forms as separate files is taken for folding
// wrongly, which costs its listing and nothing else. (Inode numbers cannot
// tell: some network and user-space file systems make one per name.) The
// answer holds for the directory; a name without ASCII letters tells
// nothing, and one with other letters may fold.
bool FoldsCase(const std::string& dir, std::string_view name) {
  auto& folds = State().Folds;
  if (auto known = folds.find(dir); known != folds.end()) return known->second;
  std::string other(name);
  bool letters = false, wide = false;
  for (char& c : other) {
    if (IsAsciiLetter(c)) {
      c = static_cast<char>(c ^ 0x20);
      letters = true;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      wide = true;
    }
  }
  if (!letters) return wide;
  struct stat st {};
  if (lstat(ScratchPath(dir, name), &st) != 0) return true;
  const bool folding = lstat(ScratchPath(dir, other), &st) == 0 || errno != ENOENT;
  folds.emplace(dir, folding);
  return folding;
}

}  // namespace

bool NamedExactly(const std::string& dir, std::string_view name) {
  if (!FoldsCase(dir, name)) return true;
  // Where case folds, only the directory's own listing holds the names as
  // they are; one that cannot be read confirms nothing.
  Listing* listing = CurrentListing(dir, false);
  return listing && listing->FindHost(name) != FlatIndex::kNone;
}

int WhyAbsent(const DosPath& split) {
  bool unchecked = false;
  std::string dir;
  if (int result = DirectoryOfLast(split, dir, unchecked)) return result;
  if (!unchecked || IsDirectory(dir)) return kFileNotFound;
  ForgetDirectory(split, split.Parts.size() - 1);
  return kPathNotFound;
}

void NoteExactEntry(bool exists) {
  ExactName& exact = State().Exact;
  exact.Known = true;
  exact.Exists = exists;
}

bool GuessExisting(const DosPath& split, std::string& host) {
  if (split.Drive != 'C' || split.Parts.empty()) return false;
  std::size_t count = split.Parts.size();
  std::string dir;
  if (!CachedDirectory(split, count - 1, dir)) return false;
  std::string_view last = split.Parts.back();
  // The lookup tries a host name as typed, and a name the search gave out
  // for this directory, before anything else.
  if (count - 1 < split.ExactParts || HasLowerCase(last)) {
    host = Join(dir, last);
    return true;
  }
  std::string_view given;
  if (!GivenInDir(dir, last, given)) return false;
  host = Join(dir, given);
  return true;
}

bool ListDirectory(const std::string& dir, std::vector<NamedEntry>& entries, int dirFd) {
  entries.clear();
  Listing* listing = CurrentListing(dir, true, dirFd);
  if (!listing) return false;
  MakeNames(*listing);
  entries.reserve(listing->DosOrder.size());
  for (std::uint32_t i : listing->DosOrder) {
    const ListedEntry& entry = listing->Entries[i];
    entries.push_back({listing->Text.data() + entry.Host, entry.HostLength, entry.Type, entry.Dos.View()});
  }
  return true;
}

std::string DosNameOf(const std::string& dir, std::string_view host) {
  Listing* listing = CurrentListing(dir, true);
  if (!listing) return {};
  std::uint32_t found = listing->FindHost(host);
  if (found == FlatIndex::kNone) return {};
  MakeNames(*listing);
  return std::string(listing->Entries[found].Dos.View());
}

void RememberGivenNames(const std::string& dir, const std::vector<GivenName>& given) {
  Names& names = State();
  names.Memo.Valid = false;
  std::unique_ptr<DirMemory>& slot = names.Memory[dir];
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

void BeforeCreate(const std::string& dir, CreateNote& note) {
  note.ListingCurrent = false;
  Names& names = State();
  auto found = names.Listings.find(dir);
  if (found == names.Listings.end()) return;
  Listing& listing = *found->second;
  if (listing.CheckedIn == names.Call) {
    note.ListingCurrent = true;
    return;
  }
  Stamp now;
  note.ListingCurrent = ReadStamp(dir, now) && now == listing.At;
}

namespace {

// The stamp of a listing's directory after our own create in it. This call
// found the path naming the directory of `listing.At`, so the stamp is read
// through a descriptor held on that directory; the next call checks the
// path again, and sees a directory put in its place by its other inode.
bool StampAfterCreate(const std::string& dir, Listing& listing, Stamp& now) {
  if (listing.Held < 0) listing.Held = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (listing.Held >= 0 && fstat(listing.Held, &st) == 0 && StampOf(st, now) && now.Dev == listing.At.Dev &&
      now.Ino == listing.At.Ino) {
    return true;
  }
  return ReadStamp(dir, now);
}

}  // namespace

// A create changes the directory's stamp; the listing takes the new entry
// and the new stamp, so copying many files into one directory never reads
// it again. It is not sure then: a search reads the directory afresh.
void AfterCreate(const std::string& dir, std::string_view host, const CreateNote& note) {
  Names& names = State();
  names.Memo.Valid = false;
  if (!note.ListingCurrent) return;
  auto found = names.Listings.find(dir);
  if (found == names.Listings.end()) return;
  Listing& listing = *found->second;
  Stamp now;
  if (!StampAfterCreate(dir, listing, now)) return;
  if (listing.FindHost(host) == FlatIndex::kNone) AddHost(listing, host, DT_UNKNOWN);
  listing.At = now;
}

}  // namespace dos

void dos::ForgetNames() {
  Names& names = State();
  names.Listings.clear();
  names.Memory.clear();
  names.Any.clear();
  names.AnyByDos.Clear();
  names.NextAny = 0;
  names.Directories.clear();
  names.Memo = LookupMemo();
  names.Exact = ExactName();
  names.Folds.clear();
  for (auto& last : names.LastMemory) last = {};
}

void ResetFileServices() {
  dos::ForgetNames();
  dos::ForgetTypedNames();
  dos::ForgetCurrentDirectory();
  dos::DropParkedHandle();
}

void NameExactly(std::string_view path, std::string_view hostName) {
  dos::ExactName& exact = dos::State().Exact;
  exact.Path.assign(path);
  exact.Host.assign(hostName);
  exact.Known = false;
}

std::string WrittenName(std::string_view path) {
  dos::DosPath split;
  dos::SplitDosPath(path, split);
  return split.Parts.empty() ? std::string() : std::string(split.Parts.back());
}

int ResolveHostPath(std::string_view path, std::string& hostPath) {
  const BlockingCall blocking;
  dos::BeginCall();
  dos::Resolved resolved;
  int result = dos::Resolve(path, resolved);
  if (result == 0) hostPath = std::move(resolved.Host);
  dos::SetLastResult(result);
  return result;
}

}  // namespace platform
