// Pieces shared by the dos_*.cpp files: DOS path splitting, 8.3 names, the
// directory listings with their aliases, the name memory and the resolver
// from DOS paths to host paths. Not for use outside src/platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

void SetLastResult(int code);

inline char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string Upper(std::string_view text);
bool HasLowerCase(std::string_view text);
bool HasWildcards(std::string_view text);
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether a character may stand in a DOS 8.3 name (letters of either case).
bool IsValidNameChar(char c);
// Whether a host name is a valid 8.3 name, ignoring case.
bool IsValid83(std::string_view name);

// A DOS path taken apart: the drive letter and the components below the root,
// with `.` and `..` resolved and the trailing dot or blanks of the last
// component dropped. The leading ExactParts components come from the working
// directory and are host names as they stand. Parts point into the text
// given and into Cwd, so the record stays where it was filled.
struct DosPath {
  DosPath() = default;
  DosPath(const DosPath&) = delete;
  DosPath& operator=(const DosPath&) = delete;

  char Drive = 'C';
  std::string Cwd;
  std::vector<std::string_view> Parts;
  std::size_t ExactParts = 0;
  bool TrailingSeparator = false;
};
void SplitDosPath(std::string_view path, DosPath& out);

// The typed form of a last component, by its upper-case form.
std::string_view TypedName(std::string_view upper);
void ForgetTypedNames();

// Where a DOS path lands on the host.
struct Resolved {
  std::string Host;  // the full host path
  std::string Dir;   // the host directory that holds the entry
  std::string Name;  // the entry's host name (empty for the root)
  bool Exists = false;
};
// 0, kPathNotFound or kInvalidDrive. The directories on the path must exist;
// the last component need not.
int Resolve(const DosPath& path, Resolved& out);
int Resolve(std::string_view path, Resolved& out);
// The host directory for the first `count` components of the path.
int ResolveDirectory(const DosPath& path, std::size_t count, std::string& hostDir);
// Finds one entry of a host directory by a DOS or host name.
bool LookupEntry(const std::string& dir, std::string_view component, std::string& hostName);

// One directory's entries with their DOS names, sorted by host name.
struct NamedEntry {
  std::string_view Host;
  std::string_view Dos;
};
// Every entry of the directory with its DOS name, sorted by host name; false
// when the directory cannot be read. The views hold until the next call into
// the file services.
bool ListDirectory(const std::string& dir, std::vector<NamedEntry>& entries);
// The DOS name of one host entry of a directory (empty when it is absent).
std::string DosNameOf(const std::string& dir, std::string_view host);

// The search gave out `dos` for the host entry `host` of directory `dir`.
void RememberGivenName(const std::string& dir, std::string_view dos, std::string_view host);

// Brackets a create of a new entry, so the cached listing of its directory
// learns of the entry instead of being read again.
struct CreateNote {
  bool ListingCurrent = false;
};
void BeforeCreate(const std::string& dir, CreateNote& note);
void AfterCreate(const std::string& dir, std::string_view host, const CreateNote& note);

}  // namespace platform::dos
