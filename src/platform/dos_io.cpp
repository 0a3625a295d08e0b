// File handles over host descriptors: open, create, block reads and writes,
// size, close, times, and text files read line by line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_internal.h"

namespace platform {
namespace {

// The DOS path each open descriptor was opened with.
std::vector<std::string>& HandleNames() {
  static std::vector<std::string> names;
  return names;
}

void NameHandle(int fd, std::string_view path) {
  auto& names = HandleNames();
  if (static_cast<std::size_t>(fd) >= names.size()) names.resize(static_cast<std::size_t>(fd) + 1);
  names[static_cast<std::size_t>(fd)] = ExpandPath(path);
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

// Opens without blocking (a fifo with no writer, a device), then makes the
// descriptor blocking again; only regular files are taken.
int OpenRegular(const std::string& host, int flags, int& fd) {
  fd = open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool directory = S_ISDIR(st.st_mode);
    close(fd);
    fd = -1;
    return directory ? kAccessDenied : kFileNotFound;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

int OpenForReading(std::string_view path, int flags, int& fd) {
  fd = -1;
  dos::Resolved resolved;
  if (int result = dos::Resolve(path, resolved)) return result;
  if (!resolved.Exists) return kFileNotFound;
  return OpenRegular(resolved.Host, flags, fd);
}

// A write past the file-size limit fails with EFBIG instead of killing us.
void IgnoreFileSizeSignal() {
  static const bool ignored = [] {
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

}  // namespace

int OpenExisting(std::string_view path, Access access, FileHandle& handle) {
  handle = kNoHandle;
  int fd = -1;
  int result = OpenForReading(path, access == Access::kReadOnly ? O_RDONLY : O_RDWR, fd);
  if (result == 0) {
    NameHandle(fd, path);
    handle = fd;
  }
  return Result(result);
}

int CreateFile(std::string_view path, FileHandle& handle) {
  handle = kNoHandle;
  IgnoreFileSizeSignal();
  dos::Resolved resolved;
  if (int result = dos::Resolve(path, resolved)) return Result(result);
  if (resolved.Name.empty()) return Result(kAccessDenied);
  dos::CreateNote note;
  if (!resolved.Exists) dos::BeforeCreate(resolved.Dir, note);
  // One open: a create and a second open would race with other writers.
  int fd = open(resolved.Host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    return Result(error == ENOENT ? kPathNotFound : DosErrorFromErrno(error, true));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!resolved.Exists) dos::AfterCreate(resolved.Dir, resolved.Name, note);
  NameHandle(fd, path);
  handle = fd;
  return Result(0);
}

int BlockRead(FileHandle handle, void* buffer, std::size_t count, std::size_t& moved) {
  moved = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (moved < count) {
    ssize_t got = read(handle, bytes + moved, count - moved);
    if (got > 0) {
      moved += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return Result(TransferError(handle, errno, false));
    }
  }
  return Result(0);
}

int BlockWrite(FileHandle handle, const void* buffer, std::size_t count, std::size_t& moved) {
  moved = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (moved < count) {
    ssize_t put = write(handle, bytes + moved, count - moved);
    if (put > 0) {
      moved += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A full disk takes fewer bytes than offered, as on DOS; the caller
    // turns the short count into its error.
    if (put == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    return Result(TransferError(handle, errno, true));
  }
  return Result(0);
}

int FileSizeOf(FileHandle handle, std::int64_t& size) {
  struct stat st{};
  if (fstat(handle, &st) != 0) return Result(DosErrorFromErrno(errno));
  size = st.st_size;
  return Result(0);
}

int CloseFile(FileHandle handle) {
  auto& names = HandleNames();
  if (handle >= 0 && static_cast<std::size_t>(handle) < names.size()) names[static_cast<std::size_t>(handle)].clear();
  // Linux frees the descriptor even when close fails; never close it twice.
  if (close(handle) != 0 && errno != EINTR) return Result(DosErrorFromErrno(errno, true));
  return Result(0);
}

std::string_view HandleName(FileHandle handle) {
  auto& names = HandleNames();
  if (handle < 0 || static_cast<std::size_t>(handle) >= names.size()) return {};
  return names[static_cast<std::size_t>(handle)];
}

int CopyModificationTime(FileHandle source, FileHandle dest) {
  struct stat st{};
  if (fstat(source, &st) != 0) return Result(DosErrorFromErrno(errno));
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (futimens(dest, times) != 0) return Result(DosErrorFromErrno(errno, true));
  return Result(0);
}

int FlushAndDropCache(FileHandle handle) {
  // Devices and pipes have nothing to flush.
  if (fdatasync(handle) != 0 && errno != EINVAL && errno != EROFS)
    return Result(DosErrorFromErrno(errno, true));
  posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
  return Result(0);
}

bool SameHostFile(std::string_view a, std::string_view b) {
  dos::Resolved first, second;
  if (dos::Resolve(a, first) || !first.Exists || dos::Resolve(b, second) || !second.Exists) return false;
  struct stat one{}, two{};
  if (stat(first.Host.c_str(), &one) != 0 || stat(second.Host.c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

namespace {

constexpr std::size_t kTextChunk = 64 * 1024;

// Refills the buffer when it is used up; false at the end of the file.
bool Fill(TextFile& file, int& error) {
  if (file.Start < file.Buffer.size()) return true;
  if (file.AtEof) return false;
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
  file = TextFile();
  int fd = -1;
  int result = OpenForReading(path, O_RDONLY, fd);
  if (result == 0) {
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
  if (file.Fd < 0) return Result(6);
  int fd = file.Fd;
  file.Fd = -1;
  file.Buffer.clear();
  file.Start = 0;
  if (close(fd) != 0 && errno != EINTR) return Result(DosErrorFromErrno(errno));
  return Result(0);
}

}  // namespace platform
