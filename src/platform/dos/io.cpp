// File handles over host descriptors: open, create, block reads and writes,
// size, close, times, and text files read line by line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/files.h"
#include "platform/dos/internal.h"
#include "platform/terminal/console.h"

namespace platform {
namespace {

// The DOS path each open descriptor was opened with, whether we opened it
// without blocking, and for a file opened to read, its modification time,
// permission bits and whether it may have holes, as the open found them.
struct HandleInfo {
  // The DOS path as given; its expansion (Name) is made only when a report
  // asks for it.
  std::string Path;
  std::string Name;
  bool Expanded = false;
  bool NonBlocking = false;
  bool HasOpenTime = false;
  bool MayHaveHoles = false;
  timespec OpenTime{};
  mode_t OpenMode = 0;
  // Of a file that may have holes, the data run last found, [DataFrom,
  // DataTo), and where it was looked for from: it answers every offset from
  // there to its end without a call.
  std::int64_t LookedFrom = -1;
  std::int64_t DataFrom = 0;
  std::int64_t DataTo = 0;
};

std::vector<HandleInfo>& Handles() {
  static std::vector<HandleInfo> handles;
  return handles;
}

void NameHandle(int fd, std::string_view path, const struct stat* readOpen = nullptr) {
  auto& handles = Handles();
  if (static_cast<std::size_t>(fd) >= handles.size()) handles.resize(static_cast<std::size_t>(fd) + 1);
  HandleInfo& info = handles[static_cast<std::size_t>(fd)];
  info.Path.assign(path);
  info.Expanded = false;
  info.NonBlocking = true;
  info.HasOpenTime = readOpen != nullptr;
  info.MayHaveHoles = false;
  info.LookedFrom = -1;
  if (readOpen) {
    info.OpenTime = readOpen->st_mtim;
    info.OpenMode = readOpen->st_mode;
    // Fewer blocks than its size needs: holes, or a file system that packs
    // data (compressed, inline), which asking tells apart. Linux counts
    // st_blocks in 512-byte units.
    info.MayHaveHoles = readOpen->st_blocks * 512 < readOpen->st_size;
  }
}

// What is known of a handle opened to read, or nothing.
const HandleInfo* ReadOpenInfo(FileHandle handle) {
  auto& handles = Handles();
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles.size()) return nullptr;
  const HandleInfo& info = handles[static_cast<std::size_t>(handle)];
  return info.HasOpenTime ? &info : nullptr;
}

int Result(int code) {
  dos::SetLastResult(code);
  return code;
}

// A bad descriptor is an invalid handle (6) when it is not open at all, and
// access denied (5) when it is open the other way.
int TransferError(int handle, int error, bool writing) {
  if (error == EBADF) return fcntl(handle, F_GETFD) == -1 ? 6 : kAccessDenied;
  if (writing) return DosErrorFromErrno(error, true);
  return kDiskReadError;
}

// Whether a transfer that failed with `error` should wait instead: the
// descriptor is ours and was opened without blocking; it blocks from now on.
bool WouldWait(int handle, int error) {
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  auto& handles = Handles();
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles.size()) return false;
  HandleInfo& info = handles[static_cast<std::size_t>(handle)];
  if (!info.NonBlocking) return false;
  info.NonBlocking = false;
  int flags = fcntl(handle, F_GETFL);
  return flags >= 0 && fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opens a host file, taking only a regular file. `st` tells what was there
// when the open succeeded; `error` is the open's errno when it failed.
int OpenRegular(const char* host, int flags, int& fd, struct stat& st, int& error) {
  error = 0;
  st = {};
  fd = open(host, flags | dos::kOpenFlags);
  if (fd < 0) {
    error = errno;
    return DosErrorFromErrno(error);
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool directory = S_ISDIR(st.st_mode);
    close(fd);
    fd = -1;
    return directory ? kAccessDenied : kFileNotFound;
  }
  return 0;
}

// The descriptor a keeping probe left open, with the host path it names.
struct Parked {
  int Fd = -1;
  std::string Path;  // the DOS path as the probe was given it
  std::string Host;
  struct stat St {};
};

Parked& ParkedHandle() {
  static Parked parked;
  return parked;
}

// The descriptor ProbeToCreate made for the CreateFile that follows, and
// whether the next ProbeToCreate tries the create first (so while the
// destinations met are new).
struct Made {
  int Fd = -1;
  std::string Path;  // the DOS path as the probe was given it
  bool CreateFirst = true;
};

Made& MadeHandle() {
  static Made made;
  return made;
}

bool TakeParked(const std::string& host, int& fd, struct stat* st) {
  Parked& parked = ParkedHandle();
  if (parked.Fd < 0 || parked.Host != host) return false;
  fd = parked.Fd;
  if (st) *st = parked.St;
  parked.Fd = -1;
  return true;
}

// Opens the regular file a DOS path names: first the host file the name
// memory points at, without a lookup; only when that is not there is the
// path resolved on the host, which gives the same file or the right error.
// `host` is the host file tried last (empty when the path named none).
// A probe asks only whether the file is there; any other open that finds
// none tells a missing file from a missing directory.
enum class Purpose { kProbe, kUse };

int OpenNamed(std::string_view path, int flags, bool takeParked, Purpose purpose, int& fd, struct stat& st,
              std::string& host) {
  fd = -1;
  host.clear();
  int error = 0;
  static std::string dir;  // kept, so a path costs no allocation
  if (int exact = dos::ExactHost(path, dir, host); exact != dos::kNotExact) {
    if (exact) return exact;
    if (takeParked && TakeParked(host, fd, &st)) return 0;
    int result = OpenRegular(host.c_str(), flags, fd, st, error);
    bool absent = error == ENOENT || error == ENOTDIR;
    // A probe decides whether a file is there to keep or to copy over: an
    // entry of another case that a folding directory gave is not. (An open
    // to use the file follows a create of that very name.)
    if (!absent && purpose == Purpose::kProbe && !dos::NamedExactly(dir, host.substr(host.rfind('/') + 1))) {
      if (fd >= 0) close(fd);
      fd = -1;
      st = {};
      absent = true;
      result = kFileNotFound;
    }
    dos::NoteExactEntry(!absent);
    if (!absent) return result;
    host.clear();
    return error == ENOENT && purpose == Purpose::kUse ? dos::WhyAbsent(path) : result;
  }
  if (dos::GuessExisting(path, host)) {
    if (takeParked && TakeParked(host, fd, &st)) return 0;
    int result = OpenRegular(host.c_str(), flags, fd, st, error);
    if (result == 0 || (error != ENOENT && error != ENOTDIR)) return result;
  }
  host.clear();
  dos::DosPath split;
  dos::SplitDosPath(path, split);
  dos::Resolved resolved;
  if (int result = dos::Resolve(split, resolved)) return result;
  if (!resolved.Exists) return kFileNotFound;
  host = std::move(resolved.Host);
  if (takeParked && TakeParked(host, fd, &st)) return 0;
  return OpenRegular(host.c_str(), flags, fd, st, error);
}

}  // namespace

void dos::IgnoreFileSizeSignal() {
  static const bool ignored = [] {
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

void dos::DropParkedHandle() {
  Parked& parked = ParkedHandle();
  if (parked.Fd >= 0) close(parked.Fd);
  parked.Fd = -1;
  Made& made = MadeHandle();
  if (made.Fd >= 0) close(made.Fd);
  made.Fd = -1;
}

void dos::ForgetWhatWasMet() { MadeHandle().CreateFirst = true; }

int OpenExisting(std::string_view path, Access access, FileHandle& handle) {
  const BlockingCall blocking;
  dos::BeginCall();
  handle = kNoHandle;
  int fd = -1;
  int result = 0;
  struct stat st {};
  Parked& parked = ParkedHandle();
  if (access == Access::kReadOnly && parked.Fd >= 0 && parked.Path == path) {
    // The very text the probe resolved: the same file, as nothing since
    // (no search, no reset) can have changed what it names.
    fd = parked.Fd;
    st = parked.St;
    parked.Fd = -1;
  } else {
    std::string host;
    result = OpenNamed(path, access == Access::kReadOnly ? O_RDONLY : O_RDWR, access == Access::kReadOnly,
                       Purpose::kUse, fd, st, host);
  }
  if (result == 0) {
    NameHandle(fd, path, access == Access::kReadOnly ? &st : nullptr);
    handle = fd;
  }
  return Result(result);
}

int ProbeFile(std::string_view path, FileProbe& probe, bool keep) {
  const BlockingCall blocking;
  dos::BeginCall();
  probe = FileProbe();
  if (keep) dos::DropParkedHandle();
  int fd = -1;
  struct stat st {};
  static std::string host;  // kept, so a probe costs no allocation
  int result = keep && dos::AheadSource(path, fd, st, host)
                   ? 0
                   : OpenNamed(path, O_RDONLY, false, Purpose::kProbe, fd, st, host);
  if (st.st_mode != 0) {  // the open found something there
    probe.Exists = true;
    probe.Device = st.st_dev;
    probe.Inode = st.st_ino;
  } else if (!host.empty() && stat(host.c_str(), &st) == 0) {
    // It is there but does not open: still the same file as another or not.
    probe.Exists = true;
    probe.Device = st.st_dev;
    probe.Inode = st.st_ino;
  }
  if (probe.Exists) probe.HostName.assign(std::string_view(host).substr(host.rfind('/') + 1));
  if (result != 0) return Result(result);
  probe.Opens = true;
  probe.Size = st.st_size;
  probe.Mode = st.st_mode & 07777;
  if (keep) {
    Parked& parked = ParkedHandle();
    parked.Fd = fd;
    parked.Path.assign(path);
    parked.Host.assign(host);
    parked.St = st;
  } else if (close(fd) != 0 && errno != EINTR) {
    probe.CloseResult = DosErrorFromErrno(errno);
  }
  return Result(0);
}

int ProbeToCreate(std::string_view path, FileProbe& probe, unsigned permissions) {
  Made& made = MadeHandle();
  const bool ahead = dos::AheadReplaying();
  if (made.CreateFirst || ahead) {
    const BlockingCall blocking;
    dos::BeginCall();
    static std::string dir, host;  // kept, so a path costs no allocation
    const bool exact = dos::ExactHost(path, dir, host) == 0;
    // A copy made ahead shows nothing was there, as a create of our own
    // would; other listings of the directory learn of it from the host.
    int fd = -1;
    // (With no exact name, nothing made ahead may stay there.)
    const bool madeAhead = ahead && dos::AheadCreate(exact ? std::string_view(host) : "", permissions, fd);
    if (madeAhead || (made.CreateFirst && exact)) {
      dos::IgnoreFileSizeSignal();
      dos::CreateNote note;
      if (!madeAhead) {
        dos::BeforeCreate(dir, note);
        fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | dos::kOpenFlags,
                  static_cast<mode_t>(permissions & 0777));
      }
      if (fd >= 0) {
        if (!madeAhead) dos::AheadMetNew();
        dos::AfterCreate(dir, std::string_view(host).substr(host.rfind('/') + 1), note);
        if (made.Fd >= 0) close(made.Fd);
        made.Fd = fd;
        made.Path.assign(path);
        made.CreateFirst = true;
        probe = FileProbe();
        probe.Created = true;
        return Result(kFileNotFound);
      }
      // Something is there, or the create cannot tell: the plain probe
      // decides, as for every destination until one is found missing.
      made.CreateFirst = false;
    }
  }
  const int result = ProbeFile(path, probe);
  if (!probe.Exists) {
    made.CreateFirst = true;
    dos::AheadMetNew();
  }
  return result;
}

bool SameFile(const FileProbe& a, const FileProbe& b) {
  return a.Exists && b.Exists && a.Device == b.Device && a.Inode == b.Inode;
}

int CreateFile(std::string_view path, FileHandle& handle, unsigned permissions) {
  const BlockingCall blocking;
  dos::BeginCall();
  handle = kNoHandle;
  dos::IgnoreFileSizeSignal();
  if (Made& made = MadeHandle(); made.Fd >= 0) {
    const int fd = made.Fd;
    made.Fd = -1;
    if (made.Path == path) {
      NameHandle(fd, path);
      handle = fd;
      dos::StartBeyondRunsFile();
      return Result(0);
    }
    close(fd);
  }
  dos::Resolved resolved;
  if (int result = dos::ResolveForCreate(path, resolved)) return Result(result);
  if (resolved.Name.empty()) return Result(kAccessDenied);
  const char* host = resolved.Host.c_str();
  // One open each way, so no other writer can slip in between a create and
  // a second open. A new entry is made only where none is (O_EXCL never
  // follows a link); an existing one is opened without O_CREAT, which
  // follows a link to a file and fails on a link to nothing.
  auto openExisting = [&] { return open(host, O_WRONLY | O_TRUNC | dos::kOpenFlags); };
  int fd = -1;
  bool exists = resolved.Exists;
  if (exists) {
    fd = openExisting();
    exists = fd >= 0 || errno != ENOENT;  // else gone since, or a link to nothing
  }
  int code = 0;
  if (!exists) {
    dos::CreateNote note;
    dos::BeforeCreate(resolved.Dir, note);
    fd = open(host, O_WRONLY | O_CREAT | O_EXCL | dos::kOpenFlags, static_cast<mode_t>(permissions & 0777));
    if (fd >= 0) {
      dos::AfterCreate(resolved.Dir, resolved.Name, note);
    } else if (errno == EEXIST) {
      if (resolved.Exact && !dos::NamedExactly(resolved.Dir, resolved.Name)) {
        // A directory that folds case has an entry of another case there:
        // another file, never written in this one's place.
        code = kFileExists;
      } else {
        fd = openExisting();
        // An entry that is there and that an open cannot reach: a link to
        // nothing, which a create must not write through.
        if (fd < 0 && errno == ENOENT) code = kAccessDenied;
      }
    } else if (errno == ENOENT) {
      code = kPathNotFound;
    }
  }
  if (fd < 0) return Result(code ? code : DosErrorFromErrno(errno, true));
  NameHandle(fd, path);
  handle = fd;
  dos::StartBeyondRunsFile();
  return Result(0);
}

unsigned PermissionsOf(FileHandle handle) {
  if (const HandleInfo* info = ReadOpenInfo(handle)) return info->OpenMode & 07777;
  struct stat st {};
  if (fstat(handle, &st) != 0) return 0666;
  return st.st_mode & 07777;
}

namespace {

// A transfer at the file position (offset < 0) or at `offset`.
int ReadFrom(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count, std::size_t& moved) {
  if (int code = 0; offset < 0 && dos::AheadRead(handle, buffer, count, moved, code)) return Result(code);
  const BlockingCall blocking{BlockingCall::Transfer{}};
  moved = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (moved < count) {
    ssize_t got = offset < 0
                      ? read(handle, bytes + moved, count - moved)
                      : pread(handle, bytes + moved, count - moved, static_cast<off_t>(offset + moved));
    if (got > 0) {
      moved += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR && !WouldWait(handle, errno)) {
      return Result(TransferError(handle, errno, false));
    }
  }
  return Result(0);
}

int WriteTo(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
            std::size_t& moved) {
  if (int code = 0; offset < 0 && dos::AheadWrite(handle, count, moved, code)) return Result(code);
  const BlockingCall blocking{BlockingCall::Transfer{}};
  moved = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (moved < count) {
    ssize_t put = offset < 0
                      ? write(handle, bytes + moved, count - moved)
                      : pwrite(handle, bytes + moved, count - moved, static_cast<off_t>(offset + moved));
    if (put > 0) {
      moved += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && (errno == EINTR || WouldWait(handle, errno))) continue;
    // A full disk takes fewer bytes than offered, as on DOS; the caller
    // turns the short count into its error.
    if (put == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    return Result(TransferError(handle, errno, true));
  }
  return Result(0);
}

}  // namespace

int BlockRead(FileHandle handle, void* buffer, std::size_t count, std::size_t& moved) {
  return ReadFrom(handle, -1, buffer, count, moved);
}

int BlockWrite(FileHandle handle, const void* buffer, std::size_t count, std::size_t& moved) {
  return WriteTo(handle, -1, buffer, count, moved);
}

int BlockReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count, std::size_t& moved) {
  return ReadFrom(handle, offset, buffer, count, moved);
}

int BlockWriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
                 std::size_t& moved) {
  return WriteTo(handle, offset, buffer, count, moved);
}

bool MayHaveHoles(FileHandle handle) {
  const HandleInfo* info = ReadOpenInfo(handle);
  return info && info->MayHaveHoles;
}

DataRun DataIn(FileHandle handle, std::int64_t offset, std::int64_t end) {
  if (!MayHaveHoles(handle)) return {offset, end};
  HandleInfo& info = Handles()[static_cast<std::size_t>(handle)];
  if (info.LookedFrom < 0 || offset < info.LookedFrom || offset >= info.DataTo) {
    const BlockingCall blocking;
    // Where the file system cannot tell, all is data: the reads find out.
    info.LookedFrom = info.DataFrom = offset;
    info.DataTo = INT64_MAX;
    const off_t data = lseek(handle, offset, SEEK_DATA);
    if (data >= 0) {
      const off_t hole = lseek(handle, data, SEEK_HOLE);
      if (hole > data) {
        info.DataFrom = data;
        info.DataTo = hole;
      }
    } else if (errno == ENXIO) {
      // Nothing but hole from here to the end; past the end the reads find
      // out what is there (nothing, for a file cut short since it was sized).
      info.DataFrom = std::max<std::int64_t>(offset, lseek(handle, 0, SEEK_END));
    }
  }
  const std::int64_t from = std::min(std::max(offset, info.DataFrom), end);
  return {from, std::max(from, std::min(end, info.DataTo))};
}

bool IsEmptyRegularFile(FileHandle handle) {
  const BlockingCall blocking;
  struct stat st {};
  return fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

int SetFileSize(FileHandle handle, std::int64_t size) {
  const BlockingCall blocking;
  while (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Result(TransferError(handle, errno, true));
  }
  return Result(0);
}

int FileSizeOf(FileHandle handle, std::int64_t& size) {
  const BlockingCall blocking;
  struct stat st {};
  if (fstat(handle, &st) != 0) return Result(DosErrorFromErrno(errno));
  size = st.st_size;
  return Result(0);
}

int CloseFile(FileHandle handle) {
  dos::AheadClosing(handle);
  const BlockingCall blocking;
  auto& handles = Handles();
  if (handle >= 0 && static_cast<std::size_t>(handle) < handles.size()) {
    HandleInfo& info = handles[static_cast<std::size_t>(handle)];
    info.Path.clear();
    info.Expanded = false;
    info.NonBlocking = false;
    info.HasOpenTime = false;
    info.MayHaveHoles = false;
  }
  // Linux frees the descriptor even when close fails; never close it twice.
  if (close(handle) != 0 && errno != EINTR) return Result(DosErrorFromErrno(errno, true));
  return Result(0);
}

std::string_view HandleName(FileHandle handle) {
  auto& handles = Handles();
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles.size()) return {};
  HandleInfo& info = handles[static_cast<std::size_t>(handle)];
  if (!info.Expanded) {
    info.Name.clear();
    if (!info.Path.empty()) dos::ExpandPathInto(info.Path, info.Name);
    info.Expanded = true;
  }
  return info.Name;
}

// A source opened to read gives the time its open found: a file changed
// while it was copied then leaves a copy that looks older than the source,
// never one that looks as new as a change it may only partly hold.
int CopyModificationTime(FileHandle source, FileHandle dest) {
  if (dos::AheadTimed(dest)) return Result(0);
  const BlockingCall blocking;
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (const HandleInfo* info = ReadOpenInfo(source)) {
    times[1] = info->OpenTime;
  } else {
    struct stat st {};
    if (fstat(source, &st) != 0) return Result(DosErrorFromErrno(errno));
    times[1] = st.st_mtim;
  }
  if (futimens(dest, times) != 0) return Result(DosErrorFromErrno(errno, true));
  return Result(0);
}

int FlushAndDropCache(FileHandle handle) {
  const BlockingCall blocking;
  // Devices and pipes have nothing to flush.
  if (fdatasync(handle) != 0 && errno != EINVAL && errno != EROFS)
    return Result(DosErrorFromErrno(errno, true));
  posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
  return Result(0);
}

bool SameHostFile(std::string_view a, std::string_view b) {
  const BlockingCall blocking;
  dos::BeginCall();
  dos::Resolved first, second;
  if (dos::Resolve(a, first) || !first.Exists || dos::Resolve(b, second) || !second.Exists) return false;
  struct stat one {
  }, two{};
  if (stat(first.Host.c_str(), &one) != 0 || stat(second.Host.c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

namespace {

constexpr std::size_t kTextChunk = 64 * 1024;

// Refills the buffer when it is used up; false at the end of the file.
bool Fill(TextFile& file, int& error) {
  if (file.Start < file.Buffer.size()) return true;
  if (file.AtEof) return false;
  // Only the refill may wait; a line taken from the buffer is no such call.
  const BlockingCall blocking;
  file.Buffer.resize(kTextChunk);
  file.Start = 0;
  for (;;) {
    ssize_t got = read(file.Fd, file.Buffer.data(), kTextChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = kDiskReadError;
      got = 0;
    }
    file.Buffer.resize(static_cast<std::size_t>(got));
    if (got == 0) file.AtEof = true;
    return got > 0;
  }
}

}  // namespace

int OpenText(std::string_view path, TextFile& file) {
  const BlockingCall blocking;
  dos::BeginCall();
  file = TextFile();
  int fd = -1;
  struct stat st {};
  std::string host;
  int result = OpenNamed(path, O_RDONLY, false, Purpose::kUse, fd, st, host);
  if (result == 0) {
    // Text is read by plain reads, which must wait for a slow device.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.Fd = fd;
    file.Name = ExpandPath(path);
    file.Buffer.reserve(kTextChunk);
  }
  return Result(result);
}

bool TextEof(TextFile& file) {
  if (file.Fd < 0) return true;
  int error = 0;
  return !Fill(file, error);
}

int ReadTextLine(TextFile& file, WorkString& line) {
  line = "";
  if (file.Fd < 0) return Result(6);
  int error = 0;
  std::size_t length = 0;  // characters of the line read so far, kept or not
  bool lastWasCr = false;
  while (Fill(file, error)) {
    const char* start = file.Buffer.data() + file.Start;
    std::size_t available = file.Buffer.size() - file.Start;
    const void* found = std::memchr(start, '\n', available);
    std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : available;
    if (take) {
      line.Append(std::string_view(start, take));
      length += take;
      lastWasCr = start[take - 1] == '\r';
    }
    file.Start += take;
    if (found) {
      ++file.Start;
      // A CR right before the LF belongs to the line end, if it was kept.
      if (lastWasCr && length <= WorkString::kCapacity) line.Truncate(line.Length() - 1);
      break;
    }
  }
  return Result(error);
}

int CloseText(TextFile& file) {
  const BlockingCall blocking;
  if (file.Fd < 0) return Result(6);
  int fd = file.Fd;
  file.Fd = -1;
  file.Buffer.clear();
  file.Start = 0;
  if (close(fd) != 0 && errno != EINTR) return Result(DosErrorFromErrno(errno));
  return Result(0);
}

}  // namespace platform
