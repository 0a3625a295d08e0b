// Pieces shared by the files of platform/dos: DOS path splitting and
// expansion (path.cpp), the resolver from DOS paths to host paths
// (names.cpp, name_memory.cpp), and the directory listings with their DOS
// names (listing.cpp, short_names.cpp). Not for use outside this folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/flat_index.h"
#include "platform/dos/files.h"

namespace platform::dos {

void SetLastResult(int code);

inline char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string Upper(std::string_view text);
bool HasLowerCase(std::string_view text);
bool HasWildcards(std::string_view text);
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Hashes for the listings' flat tables (FlatIndex): of the text as it
// stands, and of its upper-case form.
std::uint32_t HashText(std::string_view text);
std::uint32_t HashUpper(std::string_view text);

// The working directory as the file services see it: read from the host on
// first use after ResetFileServices and again at every directory search, so
// expanding a relative path costs no host call (the program never changes
// directory; a test that does resets the file services or searches).
struct WorkingDirectory {
  std::string Path;
  std::vector<std::string_view> Parts;  // components of Path
  // When its path cannot be had (longer than PATH_MAX, or no longer there),
  // Path is empty and relative names go through the process's own working
  // directory; one that is gone has nothing in it to find.
  bool Unnamed = false;
  bool Gone = false;
  std::uint64_t Device = 0;  // for an unnamed one, what tells it apart
  std::uint64_t Inode = 0;
  bool operator==(const WorkingDirectory& other) const {
    return Path == other.Path && Unnamed == other.Unnamed && Gone == other.Gone && Device == other.Device &&
           Inode == other.Inode;
  }
};
std::shared_ptr<const WorkingDirectory> CurrentDirectory();
// Counts the working directories seen in turn: an answer that depends on
// the working directory holds while this is unchanged.
std::uint64_t WorkingDirectoryGeneration();
// Reads the working directory again (a search does this); false when it is
// still the one known.
bool RefreshCurrentDirectory();
void ForgetCurrentDirectory();

// The components of a path, kept in place up to a depth no real path
// reaches, so taking a path apart allocates nothing.
class PartList {
 public:
  void clear() {
    size_ = 0;
    more_.clear();
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::string_view& operator[](std::size_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }
  const std::string_view& operator[](std::size_t i) const {
    return i < kInline ? inline_[i] : more_[i - kInline];
  }
  std::string_view& back() { return (*this)[size_ - 1]; }
  const std::string_view& back() const { return (*this)[size_ - 1]; }
  void push_back(std::string_view part) {
    if (size_ < kInline)
      inline_[size_] = part;
    else
      more_.push_back(part);
    ++size_;
  }
  void pop_back() {
    --size_;
    if (size_ >= kInline) more_.pop_back();
  }
  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    clear();
    for (; first != last; ++first) push_back(*first);
  }

 private:
  static constexpr std::size_t kInline = 32;
  std::string_view inline_[kInline];
  std::vector<std::string_view> more_;
  std::size_t size_ = 0;
};

// A DOS path taken apart: the drive letter and the components below the root,
// with `.` and `..` resolved and the trailing dot or blanks of the last
// component dropped. The leading ExactParts components come from the working
// directory and are host names as they stand. A relative path in an unnamed
// working directory is Relative: its components lie below that directory,
// Ups levels up from it. Parts point into the text given and into Cwd, so
// the record stays where it was filled.
struct DosPath {
  DosPath() = default;
  DosPath(const DosPath&) = delete;
  DosPath& operator=(const DosPath&) = delete;

  char Drive = 'C';
  std::shared_ptr<const WorkingDirectory> Cwd;
  PartList Parts;
  std::size_t ExactParts = 0;
  bool TrailingSeparator = false;
  bool Relative = false;
  std::size_t Ups = 0;
};
// The host directory a path's components start from: "/" for the root, else
// the unnamed working directory as a relative host path ("." or "..", ...).
std::string BaseDirectory(const DosPath& path);
// Whether a path is relative to a working directory that is gone.
inline bool InGoneDirectory(const DosPath& path) { return path.Relative && path.Cwd->Gone; }
void SplitDosPath(std::string_view path, DosPath& out);
// ExpandPath into a string the caller keeps, so its buffer is reused.
void ExpandPathInto(std::string_view path, std::string& result);

// A DOS wildcard pattern laid out once, for matching many names.
struct WildcardPattern {
  explicit WildcardPattern(std::string_view pattern);
  bool Matches(std::string_view name) const;

  char Field[11];  // the 8 + 3 field characters: '?' matches any, else upper case
  // The places of the field characters that are not '?', so a match looks
  // at those alone ("*.TXT": three, "*.*": none).
  std::uint8_t Fixed[11];
  std::uint8_t FixedCount;
};

// The typed form of a last component, by its upper-case form.
std::string_view TypedName(std::string_view upper);
void ForgetTypedNames();

// Every public file service that looks at the host starts a new call; a
// directory's listing is checked against the host at most once per call.
void BeginCall();

// Where a DOS path lands on the host.
struct Resolved {
  std::string Host;  // the full host path
  std::string Dir;   // the host directory that holds the entry
  std::string Name;  // the entry's host name (empty for the root)
  bool Exists = false;
  bool Exact = false;  // named exactly (NameExactly): that host name alone
};
// 0, kPathNotFound or kInvalidDrive. The directories on the path must exist;
// the last component need not.
int Resolve(const DosPath& path, Resolved& out);
int Resolve(std::string_view path, Resolved& out);
// As Resolve, for a create that follows a lookup of the same name: it acts
// on that lookup's answer.
int ResolveForCreate(std::string_view path, Resolved& out);

// For the path NameExactly named: its host directory and path (0), or the
// DOS code of a directory on it that is not there. kNotExact for any other
// path.
inline constexpr int kNotExact = -1;
int ExactHost(std::string_view path, std::string& dir, std::string& host);
// The host directory of a path's last component, as ExactHost finds it for
// the path named exactly: 0, a DOS code, or kNotExact for a path that names
// no entry on drive C.
int DirectoryOfName(std::string_view path, std::string& dir);
// Whether an entry that the host finds in `dir` under `name` bears that very
// name. A directory that folds case (FAT, exFAT, a casefold directory, many
// network shares) also finds an entry of another case by it, which is
// another file: there the directory's listing answers. Whether a directory
// folds is asked once (two host calls), so elsewhere the answer is free.
bool NamedExactly(const std::string& dir, std::string_view name);
// Why nothing opened at that host path: kPathNotFound when the directory
// the cache gave for it is gone (and forgotten), else kFileNotFound.
int WhyAbsent(std::string_view path);
// What an open of that path found: whether an entry is there, for the
// create that follows it.
void NoteExactEntry(bool exists);

// The host file a DOS path most likely names, from the name memory and the
// caches alone, without a host call: for an open that tries it and, when it
// fails, resolves the path with Resolve. False when no guess is at hand.
bool GuessExisting(std::string_view path, std::string& host);

// The host directory for the first `count` components of the path. A
// directory resolved before is taken from the cache without a check when
// `check` is false; the caller then learns by its own host call whether it
// is still there, and calls ForgetDirectory when it is not.
int ResolveDirectory(const DosPath& path, std::size_t count, std::string& hostDir, bool check = true);
void ForgetDirectory(const DosPath& path, std::size_t count);
// Finds one entry of a host directory by a DOS or host name.
bool LookupEntry(const std::string& dir, std::string_view component, std::string& hostName);

// Told of each batch of entries while a directory is read afresh for its
// listing, before its names are made: `bytes` (a getdents64 buffer, valid
// only during the call) holds the entries numbered from `first` on, "." and
// ".." left out of the count.
class ListingObserver {
 public:
  virtual void Read(const char* bytes, std::size_t length, std::uint32_t first) = 0;

 protected:
  ~ListingObserver() = default;
};
// The entries of the directory as the host has it now, numbered in the
// order the host read them, each with its DOS name, and their numbers in
// DOS-name order (DirectoryNames, short_names.h); nullptr when the
// directory cannot be read. `dirFd`, when given, is the directory opened by
// the caller; `observer`, when given, is told of what is read if the
// directory is read afresh. The listing holds until the next call into the
// file services.
struct DirectoryNames;
const DirectoryNames* ListDirectory(const std::string& dir, int dirFd = -1,
                                    ListingObserver* observer = nullptr);
// The DOS name of one host entry of a directory (empty when it is absent).
std::string DosNameOf(const std::string& dir, std::string_view host);

// The DOS names a search gave out for host entries of a directory, and
// their host names, read where the search keeps its matches.
struct GivenNames {
  const SearchRec& Search;
  std::size_t Count() const { return Search.Matches.size(); }
  std::string_view Dos(std::size_t i) const { return {Search.Matches[i].Name, Search.Matches[i].NameLength}; }
  std::string_view Host(std::size_t i) const {
    return {Search.Hosts.data() + Search.Matches[i].Host, Search.Matches[i].HostLength};
  }
};
void RememberGivenNames(const std::string& dir, const GivenNames& given);

// Forgets the listings, the name memory and the resolved directories (the
// working directory changed, and relative host paths with it).
void ForgetNames();

// Closes the descriptors a probe kept for the next open or create, if any.
void DropParkedHandle();
// ProbeToCreate tries the create first again, as for new destinations.
void ForgetWhatWasMet();

// Brackets a create of a new entry, so the cached listing of its directory
// learns of the entry instead of being read again.
struct CreateNote {
  bool ListingCurrent = false;
};
void BeforeCreate(const std::string& dir, CreateNote& note);
void AfterCreate(const std::string& dir, std::string_view host, const CreateNote& note);

// A write past the file-size limit fails with EFBIG instead of killing us.
void IgnoreFileSizeSignal();

// Files are opened without waiting (a fifo with no writer, a device) and
// stay so: a regular file ignores it, and a transfer that would wait makes
// its descriptor blocking then (see WouldWait in io.cpp).
inline constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The run's calls answered from copying ahead (ahead.cpp). Each is false
// when it does not answer, and the service then does its own work.
// The keeping probe of the run's next file: its source, opened.
bool AheadSource(std::string_view path, int& fd, struct stat& st, std::string& host);
// Whether the run's file is answered from copying ahead.
bool AheadReplaying();
// The create of the run's file at `host`; when false, nothing done ahead
// is left at the destination.
bool AheadCreate(std::string_view host, unsigned permissions, int& fd);
// Reads and writes on the run's file; `code` is the call's result.
bool AheadRead(int fd, void* buffer, std::size_t count, std::size_t& moved, int& code);
bool AheadWrite(int fd, std::size_t count, std::size_t& moved, int& code);
// The copy's time, set already.
bool AheadTimed(int dest);
// A descriptor of the run's file is closing.
void AheadClosing(int fd);
// The run's own look at a destination found nothing there.
void AheadMetNew();
// The run's own file has its destination decided: copying ahead may go on
// with the files after it.
void StartBeyondRunsFile();

}  // namespace platform::dos
