// DOS file services over the host file system. `C:` is the current drive and
// the host root; its current directory is the process's working directory.
// `/` separates like `\`. Names are 8.3 names over the host's real ones.
//
// Every operation returns the DOS result code (0 for success) and records it
// as the result of the last operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bounded_string.h"

namespace platform {

// DOS result codes the program meets.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kFileExists = 80;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kHeapOverflow = 203;

// Attribute bits.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSysFile = 0x04;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;

int LastResult();

// Host errno to DOS code.
int DosErrorFromErrno(int error, bool writing = false);

// Full path: drive letter, colon, backslashes, upper case, `.` and `..`
// resolved, the current directory put in front of a relative path; a trailing
// dot, or trailing blanks after the extension, dropped. The text is expanded
// as it stands (wildcards stay); no file need exist.
std::string ExpandPath(std::string_view path);
// The same into a string the caller keeps, so its buffer is reused.
void ExpandPathInto(std::string_view path, std::string& result);

// DOS wildcard match of an 8.3 name against a pattern (both any case).
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct FoundEntry {
  std::string Name;      // DOS name (8.3 or alias), upper case
  std::string HostName;  // the host's own name
  std::uint8_t Attr = 0;
  std::int64_t Size = 0;
  std::uint32_t Time = 0;  // packed DOS date (high word) and time (low word)
};

// Directory search: entries matching the last component, sorted by DOS name.
// An entry is returned when it has no hidden, system or directory bit that the
// mask lacks. Returns 0 and fills `found` with the first entry, or
// kNoMoreFiles / kPathNotFound / kInvalidDrive.
struct SearchRec {
  FoundEntry Found;
  // The matches in order, kept compact (no strings of their own), so a
  // search of 100,000 files makes no allocation per entry; FindNext fills
  // Found from them.
  struct Match {
    std::uint32_t Host = 0;  // offset of the host name in Hosts
    std::uint32_t HostLength = 0;
    std::int64_t Size = 0;
    std::uint32_t Time = 0;
    std::uint8_t Attr = 0;
    std::uint8_t NameLength = 0;
    char Name[16] = {};
  };
  std::vector<Match> Matches;
  std::string Hosts;
  std::size_t Next = 0;
};
int FindFirst(std::string_view path, std::uint8_t attrMask, SearchRec& search);
int FindNext(SearchRec& search);

// The host path a DOS path names (an existing entry, or where a new one would
// be created). Returns 0 or a DOS code.
int ResolveHostPath(std::string_view path, std::string& hostPath);

// The host name that the last component of the DOS path `path` stands for,
// exactly: the services given this very text look up, open and create that
// host entry alone (no other case, no alias); the directories on the path
// are looked up as for any DOS path. One path at a time: the next call
// replaces it, and an empty host name drops it.
void NameExactly(std::string_view path, std::string_view hostName);
// The last component of a path as it is written, trailing dot or blanks
// dropped: the host name a new file named by it gets.
std::string WrittenName(std::string_view path);

using FileHandle = int;
inline constexpr FileHandle kNoHandle = -1;

enum class Access { kReadWrite, kReadOnly };

// Opens an existing regular file. A read-only open of the file that the last
// keeping probe opened takes the probe's descriptor.
int OpenExisting(std::string_view path, Access access, FileHandle& handle);

// What a look at a file found: whether it exists, whether it opens for
// reading as OpenExisting would, its size and its identity.
struct FileProbe {
  bool Exists = false;   // a host file (or what a link points to) is there
  bool Opens = false;    // a regular file that opens for reading
  std::string HostName;  // the host name of the entry looked at, if any
  std::int64_t Size = 0;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  unsigned Mode = 0;     // the permission bits of a file that opens
  int CloseResult = 0;   // the close after the look, when it failed
  bool Created = false;  // ProbeToCreate made the file: nothing was there
};
// Opens the file for reading to take its size, as OpenExisting would, and
// closes it again; with `keep`, the descriptor is kept instead for the next
// read-only OpenExisting of the same file (a later keeping probe, a search
// or ResetFileServices closes it). Returns OpenExisting's result.
int ProbeFile(std::string_view path, FileProbe& probe, bool keep = false);
// The probe of a destination that the caller creates next with CreateFile
// when nothing is there: while the destinations met are new, the look is
// the create itself, with `permissions` as CreateFile would give them, and
// its descriptor is kept for that CreateFile of the same path. Only a path
// named exactly (NameExactly) is made so; the probe then says nothing is
// there (Created set). Once anything is there, destinations are probed
// plainly until a probe finds nothing again.
int ProbeToCreate(std::string_view path, FileProbe& probe, unsigned permissions);
// Whether two probes saw the very same existing host file.
bool SameFile(const FileProbe& a, const FileProbe& b);
// Creates a file, or truncates an existing one; a new file is made under the
// host name the directory search gave out for it, with `permissions` (its
// permission bits alone, less the umask). An existing file keeps its mode;
// a link to one is followed, a link to nothing is access denied. A path
// named exactly whose host name a directory that folds case takes for an
// entry of another case is kFileExists: that entry is another file.
int CreateFile(std::string_view path, FileHandle& handle, unsigned permissions = 0666);
// Reads or writes up to `count` bytes; `moved` is what was moved. A short
// count is no failure (end of file, a full disk); a host failure is.
int BlockRead(FileHandle handle, void* buffer, std::size_t count, std::size_t& moved);
int BlockWrite(FileHandle handle, const void* buffer, std::size_t count, std::size_t& moved);
int FileSizeOf(FileHandle handle, std::int64_t& size);

// Holes: runs of a file that read as zeros and take no room. A file whose
// open found fewer blocks than its size needs may have some (or its file
// system packs data, which asking tells apart); any other is data
// throughout and is never asked.
bool MayHaveHoles(FileHandle handle);
// The first run of data in [offset, end) of a file opened to read: From to
// To, both `end` when the range lies wholly in a hole. The run found is kept
// with the handle, so asking block after block costs a call only at each new
// run. Past the file's end, and where the file system cannot tell, the range
// counts as data: the reads find out what is there.
struct DataRun {
  std::int64_t From = 0;
  std::int64_t To = 0;
};
DataRun DataIn(FileHandle handle, std::int64_t offset, std::int64_t end);
// As BlockRead and BlockWrite, at `offset`; the file position stays.
int BlockReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count, std::size_t& moved);
int BlockWriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
                 std::size_t& moved);
// Whether a file opened to write is an empty regular file, which a write
// past its end leaves reading as zeros in the gap (a device or a pipe
// takes bytes only).
bool IsEmptyRegularFile(FileHandle handle);
// Sets the size of a file opened to write; what it grows by reads as zeros.
int SetFileSize(FileHandle handle, std::int64_t size);
int CloseFile(FileHandle handle);
// The DOS path a handle was opened with (for run-time reports).
std::string_view HandleName(FileHandle handle);
// The mode bits of an open file (for a file opened to read, as its open
// found them).
unsigned PermissionsOf(FileHandle handle);
// Gives `dest` the modification time of `source`.
int CopyModificationTime(FileHandle source, FileHandle dest);
// Flushes the file to the device and drops its cached pages, so the next
// read comes from the device.
int FlushAndDropCache(FileHandle handle);
// Whether two DOS paths name the same existing host file (device and inode).
bool SameHostFile(std::string_view a, std::string_view b);

// Copying ahead. A run that copies the files of one directory into another
// directory, one after another with no verify, may name them first: helper
// threads then copy the next few small new ones while the run is still at
// an earlier file, and the services answer the run's own calls for a file
// (its keeping probe, ProbeToCreate, CreateFile, OpenExisting, its block
// read and write, its time, its closes) from what was done, waiting where
// it is not done yet. The run meets the answers it would have met. What is
// out of the way (a copy there already, a failure, a larger file) the run
// does itself, from where it stands, once whatever was done beyond its file
// is taken back; so is what a stop leaves undone by the run.
//
// `file(n)` is the run's n-th file (from 0): its DOS name, which the run
// names as the source prefix and as the destination prefix followed by it,
// and its size as the search found it. No file is copied ahead beyond one
// larger than a block until the run has passed it.
struct AheadFile {
  BoundedString<12> Name;
  std::int64_t Size = 0;
};
using AheadFileOf = AheadFile (*)(std::size_t n);
void StartCopyAhead(std::string_view sourcePrefix, std::string_view destPrefix, std::size_t count,
                    AheadFileOf file);
// At the run's end: helpers stopped, copies made ahead and never asked for
// removed.
void StopCopyAhead();
// For a block just written by the run to `dest` from what a helper did,
// the microseconds the helper's read and write took; else 0.
std::uint64_t AheadBlockMicros(FileHandle dest);

// Text files, line by line: a line keeps its first 255 characters, the rest of
// a longer line is skipped; LF and CR LF end a line.
struct TextFile {
  int Fd = -1;
  std::string Name;
  std::string Buffer;
  std::size_t Start = 0;
  bool AtEof = false;
};
int OpenText(std::string_view path, TextFile& file);
bool TextEof(TextFile& file);
int ReadTextLine(TextFile& file, WorkString& line);
int CloseText(TextFile& file);

// Forgets cached listings and the name memory (tests).
void ResetFileServices();

}  // namespace platform
