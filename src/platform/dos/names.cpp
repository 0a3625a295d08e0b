// DOS paths to host paths: the resolver and what it keeps between calls
// (the directories resolved, the last lookup's answer, which directories
// fold case, the destination named exactly). It looks names up in the
// listings (listing.cpp) and in the names a search gave out
// (name_memory.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/dos/files.h"
#include "platform/dos/internal.h"
#include "platform/dos/listing.h"
#include "platform/dos/name_memory.h"
#include "platform/dos/short_names.h"
#include "platform/terminal/console.h"

namespace platform {
namespace dos {

namespace {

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

// The directory of a path that ends in a plain name, by the path's text
// up to its last separator: a copy run names one file after another in
// the same two directories, and this answers them without taking the
// path apart or building the Directories key. An answer stands while the
// Directories table and the working directory are as they were.
struct DirectoryOfText {
  std::string Text;
  std::string Host;
  std::uint64_t Version = 0;
  std::uint64_t Cwd = 0;
  bool Used = false;
};

struct Names {
  // Resolved directories: the DOS directory path as given -> host path.
  std::unordered_map<std::string, std::string> Directories;
  // Counts the changes of Directories.
  std::uint64_t DirectoriesVersion = 0;
  DirectoryOfText ByText[2];
  unsigned NextByText = 0;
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

// dir/name into `path`, whose buffer is reused.
void JoinInto(std::string_view dir, std::string_view name, std::string& path) {
  path.assign(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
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
      if (Listing* kept = KeptListing(dir)) {
        if (Listing* listing = CurrentListing(dir, false, -1, kept))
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
    Listing* listing = KeptListing(dir);
    if (listing && listing->CheckedIn == memo.Call) listing->CheckedIn = CurrentCall();
    hostName = memo.Host;
    return memo.Found;
  }
  bool found = LookupOnHost(dir, component, hostName);
  memo.Valid = true;
  memo.Dir = dir;
  memo.Component.assign(component);
  memo.Host = found ? hostName : std::string();
  memo.Found = found;
  memo.Call = CurrentCall();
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

// The text of a path up to and with its last separator, and the plain name
// after it: one that is neither "." nor ".." and loses nothing at its end,
// so the path's components are its directory's and the name. False for
// any other path.
bool SplitAtPlainName(std::string_view path, std::string_view& text, std::string_view& name) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (cut == 0 || cut == path.size() || path.back() == ' ' || path.back() == '.') return false;
  text = path.substr(0, cut);
  name = path.substr(cut);
  return true;
}

// The host directory of a path that ends in a plain name, as CachedDirectory
// gave it for this path's directory text before (unchecked, as that is).
const std::string* DirectoryByText(std::string_view path, std::string_view& name) {
  std::string_view text;
  if (!SplitAtPlainName(path, text, name)) return nullptr;
  const Names& names = State();
  for (const DirectoryOfText& known : names.ByText) {
    if (known.Used && known.Version == names.DirectoriesVersion &&
        known.Cwd == WorkingDirectoryGeneration() && known.Text == text)
      return &known.Host;
  }
  return nullptr;
}

// Keeps the host directory found for the last component of `path`.
void RememberDirectoryByText(std::string_view path, const std::string& dir) {
  std::string_view text, name;
  if (!SplitAtPlainName(path, text, name)) return;
  Names& names = State();
  DirectoryOfText& slot = names.ByText[names.NextByText++ % 2];
  slot.Text.assign(text);
  slot.Host = dir;
  slot.Version = names.DirectoriesVersion;
  slot.Cwd = WorkingDirectoryGeneration();
  slot.Used = true;
}

// Whether a directory the cache gave without a check is still there. A
// listing checked in this call has looked at it already.
bool DirectoryStillThere(const std::string& dir) {
  const Listing* listing = KeptListing(dir);
  if (listing && listing->CheckedIn == CurrentCall()) return true;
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
    ++State().DirectoriesVersion;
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
  ++State().DirectoriesVersion;
  hostDir = std::move(host);
  return 0;
}

void ForgetDirectory(const DosPath& path, std::size_t count) {
  if (count == 0) return;
  State().Directories.erase(DirectoryKey(path, count));
  ++State().DirectoriesVersion;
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

int DirectoryOfName(std::string_view path, std::string& dir) {
  std::string_view name;
  if (const std::string* known = DirectoryByText(path, name)) {
    dir = *known;
    return 0;
  }
  DosPath split;
  SplitDosPath(path, split);
  if (split.Drive != 'C' || split.Parts.empty()) return kNotExact;
  bool unchecked = false;
  if (int result = DirectoryOfLast(split, dir, unchecked)) return result;
  RememberDirectoryByText(path, dir);
  return 0;
}

int ExactHost(std::string_view path, std::string& dir, std::string& host) {
  ExactName* exact = ExactFor(path);
  if (!exact) return kNotExact;
  if (int result = DirectoryOfName(path, dir)) return result;
  JoinInto(dir, exact->Host, host);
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

int WhyAbsent(std::string_view path) {
  DosPath split;
  SplitDosPath(path, split);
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

bool GuessExisting(std::string_view path, std::string& host) {
  // The lookup tries a host name as typed, and a name the search gave out
  // for this directory, before anything else.
  auto guess = [&](const std::string& dir, std::string_view last, bool asTyped) {
    if (asTyped || HasLowerCase(last)) {
      JoinInto(dir, last, host);
      return true;
    }
    std::string_view given;
    if (!GivenInDir(dir, last, given)) return false;
    JoinInto(dir, given, host);
    return true;
  };
  // A plain name lies below the components the working directory gave.
  std::string_view name;
  if (const std::string* known = DirectoryByText(path, name)) return guess(*known, name, false);
  DosPath split;
  SplitDosPath(path, split);
  if (split.Drive != 'C' || split.Parts.empty()) return false;
  std::size_t count = split.Parts.size();
  std::string dir;
  if (!CachedDirectory(split, count - 1, dir)) return false;
  RememberDirectoryByText(path, dir);
  return guess(dir, split.Parts.back(), count - 1 < split.ExactParts);
}

void RememberGivenNames(const std::string& dir, const GivenNames& given) {
  State().Memo.Valid = false;
  KeepGivenNames(dir, given);
}

void AfterCreate(const std::string& dir, std::string_view host, const CreateNote& note) {
  State().Memo.Valid = false;
  if (note.ListingCurrent) TakeCreatedEntry(dir, host);
}

}  // namespace dos

void dos::ForgetNames() {
  ForgetListings();
  ForgetGivenNames();
  Names& names = State();
  names.Directories.clear();
  ++names.DirectoriesVersion;
  names.Memo = LookupMemo();
  names.Exact = ExactName();
  names.Folds.clear();
}

void ResetFileServices() {
  dos::ForgetNames();
  dos::ForgetTypedNames();
  dos::ForgetCurrentDirectory();
  dos::DropParkedHandle();
  dos::ForgetWhatWasMet();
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
