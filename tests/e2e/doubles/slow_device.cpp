// A slow device for the end-to-end tests, preloaded into the program
// (LD_PRELOAD): the calls named in SLOW_DEVICE_CALLS (a list of open, read,
// write, fdatasync, close and statvfs) on the one file SLOW_DEVICE_PATH (its
// full path, links resolved) each take SLOW_DEVICE_MS milliseconds longer,
// only SLOW_DEVICE_TIMES of each kind when that is set, after the first
// SLOW_DEVICE_SKIP of that kind (0 when unset). A read or a write by offset
// (pread, pwrite) is a read or a write like any other; statvfs is the
// question of a file system's space, asked through a descriptor on the
// file (fstatvfs). An open is slow after it found the file, the others before they
// act, so a program that ends during a slow write has written nothing of it.
// When a delay begins and when it ends, a line "begin <call>" or "end
// <call>" goes to the file SLOW_DEVICE_LOG: a test that has read "begin" and
// not yet "end" looks at the program in the middle of the call.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum Call { kOpen, kRead, kWrite, kFdatasync, kClose, kStatvfs, kCalls };
constexpr const char* kNames[kCalls] = {"open", "read", "write", "fdatasync", "close", "statvfs"};

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using FdFn = int (*)(int);
using FstatvfsFn = int (*)(int, struct statvfs*);

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Device {
  std::string Path;
  bool Slow[kCalls] = {};
  long Millis = 0;
  long Times = -1;  // -1: every call
  long Skip = 0;
  std::atomic<long> Done[kCalls] = {};
  int Log = -1;
  WriteFn RealWrite = Next<WriteFn>("write");
};

Device& TheDevice() {
  static Device* device = [] {
    auto* d = new Device;
    const char* path = std::getenv("SLOW_DEVICE_PATH");
    const char* calls = std::getenv("SLOW_DEVICE_CALLS");
    const char* millis = std::getenv("SLOW_DEVICE_MS");
    const char* times = std::getenv("SLOW_DEVICE_TIMES");
    const char* skip = std::getenv("SLOW_DEVICE_SKIP");
    const char* log = std::getenv("SLOW_DEVICE_LOG");
    if (path) d->Path = path;
    if (millis) d->Millis = std::strtol(millis, nullptr, 10);
    if (times) d->Times = std::strtol(times, nullptr, 10);
    if (skip) d->Skip = std::strtol(skip, nullptr, 10);
    if (calls) {
      const std::string list = std::string(",") + calls + ",";
      for (int c = 0; c < kCalls; ++c) {
        d->Slow[c] = list.find(std::string(",") + kNames[c] + ",") != std::string::npos;
      }
    }
    if (log) d->Log = Next<OpenFn>("open")(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return d;
  }();
  return *device;
}

bool Names(int fd, const std::string& path) {
  if (fd < 0 || path.empty()) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  return n > 0 && static_cast<std::size_t>(n) == path.size() &&
         std::memcmp(target, path.data(), path.size()) == 0;
}

void Note(Device& d, const char* what, Call call) {
  if (d.Log < 0) return;
  std::string line = what;
  line += ' ';
  line += kNames[call];
  line += '\n';
  d.RealWrite(d.Log, line.data(), line.size());
}

// A call of this kind on the slow file: sleeps on when a signal cuts the
// sleep short, as the device is slow whatever the program is told meanwhile.
void Sleep(Device& d, Call call) {
  const long seen = d.Done[call].fetch_add(1);
  if (seen < d.Skip || (d.Times >= 0 && seen >= d.Skip + d.Times)) return;
  const int saved = errno;
  Note(d, "begin", call);
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += d.Millis / 1000;
  until.tv_nsec += (d.Millis % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  Note(d, "end", call);
  errno = saved;
}

void Delay(Call call, int fd) {
  Device& d = TheDevice();
  if (d.Slow[call] && Names(fd, d.Path)) Sleep(d, call);
}

mode_t ModeOf(int flags, va_list& args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Every open goes to the real openat (open is openat of the working
// directory), then waits when it found the slow file.
int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  static const OpenAtFn real = Next<OpenAtFn>("openat");
  const int fd = real(dir, path, flags, mode);
  Delay(kOpen, fd);
  return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt(dir, path, flags, mode);
}

// Off_t is 64 bits wide here: the 64 variants are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t read(int fd, void* buffer, size_t count) {
  static const ReadFn real = Next<ReadFn>("read");
  Delay(kRead, fd);
  return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static const WriteFn real = Next<WriteFn>("write");
  Delay(kWrite, fd);
  return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const PreadFn real = Next<PreadFn>("pread");
  Delay(kRead, fd);
  return real(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const PwriteFn real = Next<PwriteFn>("pwrite");
  Delay(kWrite, fd);
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) __attribute__((alias("pread")));
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) __attribute__((alias("pwrite")));

int fstatvfs(int fd, struct statvfs* info) {
  static const FstatvfsFn real = Next<FstatvfsFn>("fstatvfs");
  Delay(kStatvfs, fd);
  return real(fd, info);
}

int fstatvfs64(int fd, struct statvfs64* info) {
  using Fstatvfs64Fn = int (*)(int, struct statvfs64*);
  static const Fstatvfs64Fn real = Next<Fstatvfs64Fn>("fstatvfs64");
  Delay(kStatvfs, fd);
  return real(fd, info);
}

int fdatasync(int fd) {
  static const FdFn real = Next<FdFn>("fdatasync");
  Delay(kFdatasync, fd);
  return real(fd);
}

int close(int fd) {
  static const FdFn real = Next<FdFn>("close");
  Delay(kClose, fd);
  return real(fd);
}

}  // extern "C"
