// DOS names over host names: directory listings with their 8.3 names and
// aliases, the name memory, and the resolver from DOS paths to host paths.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/dos_files.h"
#include "platform/dos_internal.h"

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

bool ReadStamp(const std::string& dir, Stamp& stamp, std::int64_t* mtimeNanosOnly = nullptr) {
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp = Stamp{st.st_dev, st.st_ino, Nanos(st.st_mtim), Nanos(st.st_ctim), st.st_size};
  if (mtimeNanosOnly) *mtimeNanosOnly = st.st_mtim.tv_nsec;
  return true;
}

struct Listing {
  Stamp At;
  std::int64_t ReadAt = 0;  // wall clock before the directory was read
  std::int64_t Tick = 0;    // how coarse its timestamps may be
  // Whether no change can hide behind an unchanged stamp.
  bool Sure() const { return ReadAt >= At.Mtime + Tick; }
  // Deques keep the strings in place, so the maps can hold views of them.
  std::deque<std::string> Hosts;
  std::deque<std::string> Uppers;
  std::unordered_map<std::string_view, std::uint32_t> ByHost;
  // Upper-case host name -> the smallest host name of that form.
  std::unordered_map<std::string_view, std::uint32_t> ByUpper;
  // DOS names, made when first needed and again after an entry is added.
  bool NamesMade = false;
  std::deque<std::string> Dos;
  std::unordered_map<std::string_view, std::uint32_t> ByDos;
  std::vector<std::uint32_t> Sorted;
};

struct Names {
  std::unordered_map<std::string, std::unique_ptr<Listing>> Listings;
  // Names the search gave out: directory + '\0' + DOS name -> host name, and
  // DOS name -> the host name it was last given out for.
  std::unordered_map<std::string, std::string> GivenInDir;
  std::unordered_map<std::string, std::string> GivenAny;
  // Resolved directories: the DOS directory path as given -> host path.
  std::unordered_map<std::string, std::string> Directories;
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

bool EntryExists(const std::string& dir, std::string_view name) {
  struct stat st{};
  return lstat(Join(dir, name).c_str(), &st) == 0;
}

void AddHost(Listing& listing, std::string_view host) {
  auto index = static_cast<std::uint32_t>(listing.Hosts.size());
  const std::string& stored = listing.Hosts.emplace_back(host);
  const std::string& upper = listing.Uppers.emplace_back(Upper(host));
  listing.ByHost.emplace(stored, index);
  auto [slot, fresh] = listing.ByUpper.emplace(upper, index);
  if (!fresh && stored < listing.Hosts[slot->second]) slot->second = index;
  listing.NamesMade = false;
}

bool ReadListing(const std::string& dir, Listing& listing) {
  std::int64_t readAt = RealNanos();
  std::int64_t mtimeFraction = 0;
  Stamp stamp;
  if (!ReadStamp(dir, stamp, &mtimeFraction)) return false;
  DIR* stream = opendir(dir.c_str());
  if (!stream) return false;
  listing = Listing();
  listing.At = stamp;
  while (dirent* entry = readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    AddHost(listing, name);
  }
  closedir(stream);
  listing.ReadAt = readAt;
  // A file system that keeps whole seconds gets a margin of seconds.
  listing.Tick = mtimeFraction == 0 ? 2500000000 : 25000000;
  return true;
}

// The listing of a host directory, read again only when it changed (or,
// for a lookup that must be sure, when a change could hide in its stamp).
Listing* GetListing(const std::string& dir, bool mustBeSure) {
  auto& listings = State().Listings;
  auto found = listings.find(dir);
  if (found != listings.end()) {
    Stamp now;
    if ((!mustBeSure || found->second->Sure()) && ReadStamp(dir, now) && now == found->second->At)
      return found->second.get();
  }
  auto fresh = std::make_unique<Listing>();
  if (!ReadListing(dir, *fresh)) {
    if (found != listings.end()) listings.erase(found);
    return nullptr;
  }
  Listing* result = fresh.get();
  listings[dir] = std::move(fresh);
  return result;
}

struct AliasParts {
  std::string Base;
  std::string Ext;
};

AliasParts SplitForAlias(std::string_view host) {
  std::size_t dot = host.rfind('.');
  std::string_view base = host, ext;
  if (dot != std::string_view::npos && dot > 0) {
    base = host.substr(0, dot);
    ext = host.substr(dot + 1);
  }
  AliasParts parts;
  for (char c : base)
    if (IsValidNameChar(c)) parts.Base += UpperChar(c);
  for (char c : ext)
    if (IsValidNameChar(c) && parts.Ext.size() < 3) parts.Ext += UpperChar(c);
  if (parts.Base.empty()) parts.Base = "_";
  return parts;
}

std::string AliasFrom(const AliasParts& parts, unsigned number) {
  std::string tail = "~" + std::to_string(number);
  std::size_t keep = tail.size() < 8 ? 8 - tail.size() : 1;
  std::string alias = parts.Base.substr(0, std::min<std::size_t>(keep, 6));
  alias += tail;
  if (!parts.Ext.empty()) {
    alias += '.';
    alias += parts.Ext;
  }
  return alias;
}

// Valid 8.3 names keep their upper-case form unless another entry has the
// same form; every other entry gets NAME~N.EXT, numbered in host-name order
// and never taking a name that is in use.
void MakeNames(Listing& listing) {
  if (listing.NamesMade) return;
  std::size_t count = listing.Hosts.size();
  listing.Sorted.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) listing.Sorted[i] = i;
  std::sort(listing.Sorted.begin(), listing.Sorted.end(),
            [&](std::uint32_t a, std::uint32_t b) { return listing.Hosts[a] < listing.Hosts[b]; });

  std::unordered_map<std::string_view, int> sameUpper;
  for (std::uint32_t i = 0; i < count; ++i) ++sameUpper[listing.Uppers[i]];

  listing.Dos.assign(count, std::string());
  listing.ByDos.clear();
  listing.ByDos.reserve(count);
  std::vector<std::uint32_t> aliased;
  for (std::uint32_t i : listing.Sorted) {
    if (IsValid83(listing.Hosts[i]) && sameUpper[listing.Uppers[i]] == 1) {
      listing.Dos[i] = listing.Uppers[i];
      listing.ByDos.emplace(listing.Dos[i], i);
    } else {
      aliased.push_back(i);
    }
  }
  // The next number to try per base and extension, so a thousand similar
  // names do not try a thousand numbers each.
  std::unordered_map<std::string, unsigned> nextNumber;
  for (std::uint32_t i : aliased) {
    AliasParts parts = SplitForAlias(listing.Hosts[i]);
    unsigned& number = nextNumber[parts.Base.substr(0, 6) + '.' + parts.Ext];
    if (number == 0) number = 1;
    std::string alias = AliasFrom(parts, number);
    while (listing.ByDos.count(alias)) alias = AliasFrom(parts, ++number);
    ++number;
    listing.Dos[i] = std::move(alias);
    listing.ByDos.emplace(listing.Dos[i], i);
  }
  listing.NamesMade = true;
}

const std::string* Find(const std::unordered_map<std::string, std::string>& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

std::string GivenKey(const std::string& dir, std::string_view dos) {
  std::string key;
  key.reserve(dir.size() + dos.size() + 1);
  key += dir;
  key += '\0';
  key += dos;
  return key;
}

}  // namespace

// A component in upper case is a DOS name as the program builds them: the
// name memory answers it first. One with lower-case letters is a host name
// that the user typed, looked up as it stands first.
bool LookupEntry(const std::string& dir, std::string_view component, std::string& hostName) {
  Names& names = State();
  bool dosForm = !HasLowerCase(component);
  const std::string* given = nullptr;
  if (dosForm) {
    const std::string* inDir = Find(names.GivenInDir, GivenKey(dir, component));
    if (inDir && EntryExists(dir, *inDir)) {
      hostName = *inDir;
      return true;
    }
    given = Find(names.GivenAny, std::string(component));
    if (given && given != inDir && EntryExists(dir, *given)) {
      hostName = *given;
      return true;
    }
    if (!given) given = inDir;
  }
  if ((!given || *given != component) && EntryExists(dir, component)) {
    hostName = component;
    return true;
  }
  if (dosForm) {
    std::string_view typed = TypedName(component);
    if (!typed.empty() && typed != component && EntryExists(dir, typed)) {
      hostName = typed;
      return true;
    }
  }

  // A remembered name only asks whether the same name in another case is
  // there, which a listing kept up by our own creates answers.
  Listing* listing = GetListing(dir, !given);
  if (!listing) return false;
  auto byUpper = [&](std::string_view upper) {
    auto found = listing->ByUpper.find(upper);
    if (found == listing->ByUpper.end()) return false;
    hostName = listing->Hosts[found->second];
    return true;
  };
  std::string upper = Upper(component);
  if (given) {
    // A remembered name stands for its host name: the same name in another
    // case is the same file, another file's alias is not.
    return byUpper(Upper(*given)) || byUpper(upper);
  }
  if (byUpper(upper)) return true;
  if (upper.find('~') == std::string::npos) return false;
  MakeNames(*listing);
  auto found = listing->ByDos.find(upper);
  if (found == listing->ByDos.end()) return false;
  hostName = listing->Hosts[found->second];
  return true;
}

namespace {

// The host name a new entry gets: the one the search gave out for its DOS
// name, or the one the user typed, or the name as it stands.
std::string NewEntryName(const std::string& dir, std::string_view component) {
  Names& names = State();
  if (!HasLowerCase(component)) {
    if (const std::string* inDir = Find(names.GivenInDir, GivenKey(dir, component))) return *inDir;
    if (const std::string* given = Find(names.GivenAny, std::string(component))) return *given;
    std::string_view typed = TypedName(component);
    if (!typed.empty()) return std::string(typed);
  }
  return std::string(component);
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ResolveDirectory(const DosPath& path, std::size_t count, std::string& hostDir) {
  if (path.Drive != 'C') return kInvalidDrive;
  if (count == 0) {
    hostDir = "/";
    return 0;
  }
  std::size_t exact = std::min(path.ExactParts, count);
  std::string key = std::to_string(exact);
  for (std::size_t i = 0; i < count; ++i) {
    key += '/';
    key += path.Parts[i];
  }
  auto& directories = State().Directories;
  if (const std::string* known = Find(directories, key)) {
    if (IsDirectory(*known)) {
      hostDir = *known;
      return 0;
    }
    directories.erase(key);
  }
  std::string host;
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
  directories.emplace(std::move(key), host);
  hostDir = std::move(host);
  return 0;
}

int Resolve(const DosPath& path, Resolved& out) {
  if (path.Drive != 'C') return kInvalidDrive;
  if (path.Parts.empty()) {
    out.Host = out.Dir = "/";
    out.Name.clear();
    out.Exists = true;
    return 0;
  }
  std::size_t count = path.Parts.size();
  if (int result = ResolveDirectory(path, count - 1, out.Dir)) return result;
  std::string_view last = path.Parts.back();
  if (count - 1 < path.ExactParts) {
    out.Name.assign(last);
    out.Exists = EntryExists(out.Dir, last);
  } else {
    out.Exists = LookupEntry(out.Dir, last, out.Name);
    if (!out.Exists) out.Name = NewEntryName(out.Dir, last);
  }
  out.Host = Join(out.Dir, out.Name);
  return 0;
}

int Resolve(std::string_view path, Resolved& out) {
  DosPath split;
  SplitDosPath(path, split);
  return Resolve(split, out);
}

bool ListDirectory(const std::string& dir, std::vector<NamedEntry>& entries) {
  entries.clear();
  Listing* listing = GetListing(dir, true);
  if (!listing) return false;
  MakeNames(*listing);
  entries.reserve(listing->Sorted.size());
  for (std::uint32_t i : listing->Sorted) entries.push_back({listing->Hosts[i], listing->Dos[i]});
  return true;
}

std::string DosNameOf(const std::string& dir, std::string_view host) {
  Listing* listing = GetListing(dir, true);
  if (!listing) return {};
  auto found = listing->ByHost.find(host);
  if (found == listing->ByHost.end()) return {};
  MakeNames(*listing);
  return listing->Dos[found->second];
}

void RememberGivenName(const std::string& dir, std::string_view dos, std::string_view host) {
  Names& names = State();
  std::string key = GivenKey(dir, dos);
  auto inDir = names.GivenInDir.find(key);
  if (inDir == names.GivenInDir.end())
    names.GivenInDir.emplace(std::move(key), host);
  else if (inDir->second != host)
    inDir->second.assign(host);
  auto any = names.GivenAny.find(std::string(dos));
  if (any == names.GivenAny.end())
    names.GivenAny.emplace(std::string(dos), host);
  else if (any->second != host)
    any->second.assign(host);
}

void BeforeCreate(const std::string& dir, CreateNote& note) {
  note.ListingCurrent = false;
  auto& listings = State().Listings;
  auto found = listings.find(dir);
  Stamp now;
  if (found != listings.end() && ReadStamp(dir, now))
    note.ListingCurrent = now == found->second->At;
}

// A create changes the directory's stamp; the listing takes the new entry
// and the new stamp, so copying many files into one directory never reads
// it again. It is not sure then: a search reads the directory afresh.
void AfterCreate(const std::string& dir, std::string_view host, const CreateNote& note) {
  if (!note.ListingCurrent) return;
  auto& listings = State().Listings;
  auto found = listings.find(dir);
  Stamp now;
  if (found == listings.end() || !ReadStamp(dir, now)) return;
  Listing& listing = *found->second;
  if (!listing.ByHost.count(host)) AddHost(listing, host);
  listing.At = now;
}

}  // namespace dos

void ResetFileServices() {
  dos::Names& names = dos::State();
  names.Listings.clear();
  names.GivenInDir.clear();
  names.GivenAny.clear();
  names.Directories.clear();
  dos::ForgetTypedNames();
}

int ResolveHostPath(std::string_view path, std::string& hostPath) {
  dos::Resolved resolved;
  int result = dos::Resolve(path, resolved);
  if (result == 0) hostPath = std::move(resolved.Host);
  dos::SetLastResult(result);
  return result;
}

}  // namespace platform
