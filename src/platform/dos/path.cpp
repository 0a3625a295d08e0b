// DOS path expansion, wildcard matching and the host error mapping.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/dos/files.h"
#include "platform/dos/internal.h"

namespace platform {
namespace dos {
namespace {

int lastResult = 0;

// Counts the working directories the file services have seen in turn.
std::uint64_t generation = 0;

std::shared_ptr<const WorkingDirectory>& KnownDirectory() {
  static std::shared_ptr<const WorkingDirectory> known;
  return known;
}

// Never the root in place of a working directory whose path cannot be had:
// relative names then go through the process's own (see DosPath::Relative).
std::shared_ptr<const WorkingDirectory> ReadWorkingDirectory() {
  auto read = std::make_shared<WorkingDirectory>();
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) && buffer[0] == '/') {
    read->Path = buffer;
  } else {
    read->Unnamed = true;
    struct stat st {};
    // A directory removed while we are in it has no links left.
    read->Gone = stat(".", &st) != 0 || st.st_nlink == 0;
    read->Device = st.st_dev;
    read->Inode = st.st_ino;
    return read;
  }
  std::string_view cwd = read->Path;
  std::size_t at = 0;
  while (at < cwd.size()) {
    std::size_t end = cwd.find('/', at);
    if (end == std::string_view::npos) end = cwd.size();
    if (end > at) read->Parts.push_back(cwd.substr(at, end - at));
    at = end + 1;
  }
  return read;
}

// Upper-case form -> the form typed, for last components whose typed form
// has lower-case letters; a new file then gets the name as typed.
std::unordered_map<std::string, std::string>& TypedNames() {
  static std::unordered_map<std::string, std::string> names;
  return names;
}

bool AllDots(std::string_view part) {
  for (char c : part)
    if (c != '.') return false;
  return true;
}

}  // namespace

void SetLastResult(int code) { lastResult = code; }

std::uint64_t WorkingDirectoryGeneration() { return generation; }

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperChar(c);
  return result;
}

bool HasLowerCase(std::string_view text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

void SplitDosPath(std::string_view path, DosPath& out) {
  out.Parts.clear();
  out.ExactParts = 0;
  out.Relative = false;
  out.Ups = 0;
  out.Drive = 'C';
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    out.Drive = UpperChar(path[0]);
    path.remove_prefix(2);
  }
  // Only C: has a current directory other than its root.
  if ((path.empty() || !IsSeparator(path[0])) && out.Drive == 'C') {
    out.Cwd = CurrentDirectory();
    out.Parts.assign(out.Cwd->Parts.begin(), out.Cwd->Parts.end());
    out.ExactParts = out.Parts.size();
    out.Relative = out.Cwd->Unnamed;
  }
  out.TrailingSeparator = !path.empty() && IsSeparator(path.back());

  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    if (AllDots(part) && part.size() <= 2) {
      if (part.size() == 2 && !out.Parts.empty()) {
        out.Parts.pop_back();
      } else if (part.size() == 2 && out.Relative) {
        ++out.Ups;
      }
      if (out.ExactParts > out.Parts.size()) out.ExactParts = out.Parts.size();
      continue;
    }
    out.Parts.push_back(part);
  }
  // "README." and "README.TXT  " name README and README.TXT. The name that
  // ends the path once "." and ".." are resolved is the one trimmed, so
  // "README.\." expands as "README." does.
  while (!out.TrailingSeparator && out.Parts.size() > out.ExactParts && !AllDots(out.Parts.back())) {
    std::string_view& part = out.Parts.back();
    while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.remove_suffix(1);
    if (!part.empty()) break;
    out.Parts.pop_back();
  }
}

std::shared_ptr<const WorkingDirectory> CurrentDirectory() {
  auto& known = KnownDirectory();
  if (!known) {
    known = ReadWorkingDirectory();
    ++generation;
  }
  return known;
}

bool RefreshCurrentDirectory() {
  auto& known = KnownDirectory();
  auto read = ReadWorkingDirectory();
  if (known && *known == *read) return false;
  // Relative host paths named the directory that was working before.
  if (known && (known->Unnamed || read->Unnamed)) ForgetNames();
  known = std::move(read);
  ++generation;
  return true;
}

std::string BaseDirectory(const DosPath& path) {
  if (!path.Relative) return "/";
  if (path.Ups == 0) return ".";
  std::string base = "..";
  for (std::size_t i = 1; i < path.Ups; ++i) base += "/..";
  return base;
}

void ForgetCurrentDirectory() {
  KnownDirectory().reset();
  ++generation;
}

std::uint32_t HashText(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

std::uint32_t HashUpper(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(UpperChar(c))) * 16777619u;
  return hash;
}

std::string_view TypedName(std::string_view upper) {
  auto& names = TypedNames();
  if (names.empty()) return {};
  auto found = names.find(std::string(upper));
  return found == names.end() ? std::string_view() : std::string_view(found->second);
}

void ForgetTypedNames() { TypedNames().clear(); }

}  // namespace dos

int LastResult() { return dos::lastResult; }

int DosErrorFromErrno(int error, bool writing) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kAccessDenied;
    case EBADF:
      return 6;  // invalid handle
    case ENOMEM:
      return 8;  // not enough memory
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EEXIST:
      return kFileExists;
    default:
      return writing ? kDiskWriteError : kDiskReadError;
  }
}

std::string ExpandPath(std::string_view path) {
  std::string result;
  dos::ExpandPathInto(path, result);
  return result;
}

void ExpandPathInto(std::string_view path, std::string& result) { dos::ExpandPathInto(path, result); }

namespace dos {
namespace {

// Whether a path is expanded against the working directory: a relative
// path on C:, the only drive with a current directory other than its root.
bool UsesWorkingDirectory(std::string_view path) {
  char drive = 'C';
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    drive = UpperChar(path[0]);
    path.remove_prefix(2);
  }
  return drive == 'C' && (path.empty() || !IsSeparator(path[0]));
}

// A new file named by the DOS form of a last component typed with
// lower-case letters gets the name as typed.
void RememberTypedName(std::string_view last) {
  if (last.empty()) return;
  std::string upper = Upper(last);
  auto& names = TypedNames();
  auto found = names.find(upper);
  if (found == names.end())
    names.emplace(std::move(upper), std::string(last));
  else if (found->second != last)
    found->second.assign(last);
}

// C:\ and the components, upper case.
void ExpandFromRoot(const DosPath& split, std::string& result) {
  std::size_t length = 3;
  for (std::size_t i = 0; i < split.Parts.size(); ++i) length += split.Parts[i].size() + (i ? 1 : 0);
  const bool closing = split.TrailingSeparator && !split.Parts.empty();
  result.resize(length + (closing ? 1 : 0));
  char* out = result.data();
  *out++ = split.Drive;
  *out++ = ':';
  *out++ = '\\';
  for (std::size_t i = 0; i < split.Parts.size(); ++i) {
    if (i) *out++ = '\\';
    for (char c : split.Parts[i]) *out++ = UpperChar(c);
  }
  if (closing) *out = '\\';
}

// Expands `path`; `typed` gets the last component when it is one to
// remember as typed, else nothing.
void ExpandAfresh(std::string_view path, std::string& result, std::string& typed) {
  DosPath split;
  SplitDosPath(path, split);
  typed.clear();
  if (split.Relative) {
    // No path to show for the working directory: the name stays relative
    // to it ("C:.\NAME"), and names the same file when it is given back.
    result = "C:";
    result += split.Ups ? ".." : ".";
    for (std::size_t i = 1; i < split.Ups; ++i) result += "\\..";
    for (std::size_t i = 0; i < split.Parts.size(); ++i) {
      result += '\\';
      for (char c : split.Parts[i]) result += UpperChar(c);
    }
    if (split.TrailingSeparator) result += '\\';
  } else {
    ExpandFromRoot(split, result);
  }
  if (!split.TrailingSeparator && split.Parts.size() > split.ExactParts) {
    std::string_view last = split.Parts.back();
    if (HasLowerCase(last) && !HasWildcards(last)) typed.assign(last);
  }
}

// The last paths expanded: a copy run expands each source and destination
// several times (handle names, the File List, the log). An expansion
// depends on the text and, for a relative path, the working directory.
struct Expanded {
  std::string Path;
  std::uint64_t Directory = 0;  // the working directory's generation, or kAbsolute
  std::string Result;
  std::string Typed;
  bool Used = false;
};
constexpr std::uint64_t kAbsolute = ~std::uint64_t{0};

// The directories of the last paths expanded, with their expansions: a copy
// run names one file after another in the same two directories.
struct ExpandedDirectory {
  std::string Text;  // up to and with the last separator
  std::uint64_t Directory = 0;
  std::string Result;  // ends with a separator
  bool Used = false;
};

// A path whose last component is a plain name (not "." or "..", nothing to
// trim at its end) expands as its directory does, followed by the name in
// upper case.
bool ExpandInKnownDirectory(std::string_view path, std::uint64_t directory, std::string& result,
                            std::string& typed) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (cut == 0 || cut == path.size()) return false;
  const std::string_view last = path.substr(cut);
  if (last.back() == ' ' || last.back() == '.') return false;
  const std::string_view text = path.substr(0, cut);
  static ExpandedDirectory known[2];
  static unsigned nextKnown = 0;
  ExpandedDirectory* found = nullptr;
  for (ExpandedDirectory& dir : known)
    if (dir.Used && dir.Directory == directory && dir.Text == text) found = &dir;
  if (!found) {
    found = &known[nextKnown++ % 2];
    std::string ignored;
    ExpandAfresh(text, found->Result, ignored);
    found->Text.assign(text);
    found->Directory = directory;
    found->Used = true;
  }
  const std::size_t at = found->Result.size();
  result.resize(at + last.size());
  char* out = result.data();
  std::memcpy(out, found->Result.data(), at);
  bool lower = false;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const char c = last[i];
    lower = lower || (c >= 'a' && c <= 'z');
    out[at + i] = UpperChar(c);
  }
  typed.clear();
  if (lower && !HasWildcards(last)) typed.assign(last);
  return true;
}

}  // namespace
}  // namespace dos

void dos::ExpandPathInto(std::string_view path, std::string& result) {
  static Expanded recent[4];
  static unsigned next = 0;
  std::uint64_t directory = kAbsolute;
  if (UsesWorkingDirectory(path)) {
    CurrentDirectory();
    directory = WorkingDirectoryGeneration();
  }
  for (Expanded& entry : recent) {
    if (entry.Used && entry.Directory == directory && entry.Path == path) {
      result = entry.Result;
      RememberTypedName(entry.Typed);
      return;
    }
  }
  Expanded& entry = recent[next++ % 4];
  if (!ExpandInKnownDirectory(path, directory, entry.Result, entry.Typed))
    ExpandAfresh(path, entry.Result, entry.Typed);
  entry.Path.assign(path);
  entry.Directory = directory;
  entry.Used = true;
  result = entry.Result;
  RememberTypedName(entry.Typed);
}

// Name and extension are fixed fields of 8 and 3 characters, split at the
// first dot; the end of a field reads as blanks, which `?` matches. The
// pattern is laid out once as its 11 field characters.
dos::WildcardPattern::WildcardPattern(std::string_view pattern) {
  std::size_t dot = pattern.find('.');
  std::string_view fields[2] = {pattern.substr(0, dot),
                                dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1)};
  char* out = Field;
  for (int part = 0; part < 2; ++part) {
    std::size_t width = part == 0 ? 8 : 3;
    std::string_view p = fields[part];
    bool star = false;
    for (std::size_t i = 0; i < width; ++i) {
      char pc = star || i >= p.size() ? (star ? '?' : ' ') : p[i];
      if (pc == '*') {
        star = true;
        pc = '?';
      }
      *out++ = pc == '?' ? '?' : dos::UpperChar(pc);
    }
  }
  FixedCount = 0;
  for (std::uint8_t i = 0; i < sizeof Field; ++i)
    if (Field[i] != '?') Fixed[FixedCount++] = i;
}

bool dos::WildcardPattern::Matches(std::string_view name) const {
  std::size_t dot = 0;
  while (dot < name.size() && name[dot] != '.') ++dot;
  const std::size_t extLength = dot == name.size() ? 0 : name.size() - dot - 1;
  // A name longer than its field cannot be a DOS name; it never matches.
  if (dot > 8 || extLength > 3) return false;
  for (std::uint8_t k = 0; k < FixedCount; ++k) {
    const std::size_t i = Fixed[k];
    // Past its end a field holds blanks.
    char c = ' ';
    if (i < 8 && i < dot) c = name[i];
    if (i >= 8 && i - 8 < extLength) c = name[dot + 1 + (i - 8)];
    if (Field[i] != dos::UpperChar(c)) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return dos::WildcardPattern(pattern).Matches(name);
}

}  // namespace platform
