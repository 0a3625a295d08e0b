// A file system for tests that folds case as a FAT-formatted stick does: it
// passes a backing directory through, keeps every name as it was created,
// and looks each name up ignoring the case of ASCII letters, so `A.txt`
// opens the `a.txt` that is there and creating `A.TXT` beside it finds that
// entry instead. Nothing is cached by the kernel, so every open asks again.
//
//   folding_fs BACKING MOUNTPOINT [fuse options]
//
// It mounts, goes into the background once the mount is there, and ends
// when the mount is taken away.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_backing;

// The entry of `dir` named `name`, as it stands or else ignoring case.
bool FindIn(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st {};
  if (lstat((dir + "/" + name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  DIR* stream = opendir(dir.c_str());
  if (!stream) return false;
  bool match = false;
  while (dirent* entry = readdir(stream)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      match = true;
      break;
    }
  }
  closedir(stream);
  return match;
}

// The backing path of a path in the mount. With `create`, a last component
// that matches nothing keeps the name it was given.
int Backing(const char* path, std::string& out, bool create = false) {
  out = g_backing;
  const char* at = path;
  while (*at) {
    while (*at == '/') ++at;
    if (!*at) break;
    const char* end = std::strchr(at, '/');
    std::string name = end ? std::string(at, end) : std::string(at);
    at = end ? end : at + name.size();
    std::string found;
    if (FindIn(out, name, found)) {
      name = found;
    } else if (!create || *at) {
      return -ENOENT;
    }
    out += "/" + name;
  }
  return 0;
}

int Failed() { return -errno; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi) return fstat(static_cast<int>(fi->fh), st) == 0 ? 0 : Failed();
  std::string real;
  if (int error = Backing(path, real)) return error;
  return lstat(real.c_str(), st) == 0 ? 0 : Failed();
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  std::string real;
  if (int error = Backing(path, real)) return error;
  DIR* stream = opendir(real.c_str());
  if (!stream) return Failed();
  while (dirent* entry = readdir(stream)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  closedir(stream);
  return 0;
}

int OpenAt(const std::string& real, int flags, mode_t mode, fuse_file_info* fi) {
  int fd = open(real.c_str(), flags, mode);
  if (fd < 0) return Failed();
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  std::string real;
  if (int error = Backing(path, real)) return error;
  return OpenAt(real, fi->flags, 0, fi);
}

// A name that matches an entry in another case opens that entry, and
// O_EXCL fails on it, as on a file system that folds case.
int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  std::string real;
  if (int error = Backing(path, real, true)) return error;
  return OpenAt(real, fi->flags, mode, fi);
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t got = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got < 0 ? Failed() : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t put = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return put < 0 ? Failed() : static_cast<int>(put);
}

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return (dataOnly ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : Failed();
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi) return ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : Failed();
  std::string real;
  if (int error = Backing(path, real)) return error;
  return truncate(real.c_str(), size) == 0 ? 0 : Failed();
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi) return futimens(static_cast<int>(fi->fh), times) == 0 ? 0 : Failed();
  std::string real;
  if (int error = Backing(path, real)) return error;
  return utimensat(AT_FDCWD, real.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Failed();
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi) return fchmod(static_cast<int>(fi->fh), mode) == 0 ? 0 : Failed();
  std::string real;
  if (int error = Backing(path, real)) return error;
  return chmod(real.c_str(), mode) == 0 ? 0 : Failed();
}

int Unlink(const char* path) {
  std::string real;
  if (int error = Backing(path, real)) return error;
  return unlink(real.c_str()) == 0 ? 0 : Failed();
}

int MkDir(const char* path, mode_t mode) {
  std::string real;
  if (int error = Backing(path, real, true)) return error;
  return mkdir(real.c_str(), mode) == 0 ? 0 : Failed();
}

int RmDir(const char* path) {
  std::string real;
  if (int error = Backing(path, real)) return error;
  return rmdir(real.c_str()) == 0 ? 0 : Failed();
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags) return -EINVAL;
  std::string realFrom, realTo;
  if (int error = Backing(from, realFrom)) return error;
  if (int error = Backing(to, realTo, true)) return error;
  return rename(realFrom.c_str(), realTo.c_str()) == 0 ? 0 : Failed();
}

int StatFs(const char*, struct statvfs* st) { return statvfs(g_backing.c_str(), st) == 0 ? 0 : Failed(); }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  // The daemon leaves the working directory, so the backing path is kept
  // whole.
  char* backing = realpath(argv[1], nullptr);
  if (!backing) {
    std::perror(argv[1]);
    return 2;
  }
  g_backing = backing;
  free(backing);

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.release = Release;
  ops.fsync = Fsync;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  ops.chmod = Chmod;
  ops.unlink = Unlink;
  ops.mkdir = MkDir;
  ops.rmdir = RmDir;
  ops.rename = Rename;
  ops.statfs = StatFs;
  ops.init = Init;

  std::vector<char*> args = {argv[0], argv[2]};
  char options[] = "-o";
  char values[] = "default_permissions,allow_other,fsname=folding";
  args.push_back(options);
  args.push_back(values);
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
