/*
 * Builds, opens, fills and removes directory trees whose full path is too long for a single system
 * call. Each step names just one component relative to an open directory descriptor, so the length
 * of the whole path never matters. The chain must be made before files can be written or read in
 * it, since opening it creates nothing. Removal works on any tree and goes down by descriptor in
 * the same way.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace harness {

DeepChain LongerThanPathMax(const std::string& base) {
  DeepChain chain{base, std::string(200, 'd'), 0};
  while (chain.PathLength() <= PATH_MAX) ++chain.Levels;
  return chain;
}

bool MakeChain(const DeepChain& chain) {
  // An existing directory is accepted here and at each level below, so making the same chain twice
  // succeeds.
  if (mkdir(chain.Base.c_str(), 0755) != 0 && errno != EEXIST) return false;
  int fd = open(chain.Base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < chain.Levels; ++level) {
    if (mkdirat(fd, chain.Component.c_str(), 0755) != 0 && errno != EEXIST) {
      close(fd);
      return false;
    }
    const int next = openat(fd, chain.Component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

int OpenChain(const DeepChain& chain) {
  int fd = open(chain.Base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < chain.Levels; ++level) {
    const int next = openat(fd, chain.Component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The parent is closed whether or not the child opened; a failed open leaves -1 in fd, which
    // ends the loop and is returned.
    close(fd);
    fd = next;
  }
  return fd;
}

bool WriteInChain(const DeepChain& chain, const std::string& name, const std::string& content) {
  const int dir = OpenChain(chain);
  if (dir < 0) return false;
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(dir);
  if (fd < 0) return false;
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The close comes first in the condition so that it also runs after a short write.
  return close(fd) == 0 && written;
}

std::string ReadInChain(const DeepChain& chain, const std::string& name) {
  const int dir = OpenChain(chain);
  if (dir < 0) return "<missing>";
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  close(dir);
  if (fd < 0) return "<missing>";
  std::string content;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return content;
}

namespace {

// Empties the directory `fd` names, depth first; closes `fd`.
void EmptyDirectory(int fd) {
  // On success the stream owns fd, and closedir releases it at the end; only on failure must fd be
  // closed directly.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  // Names are collected before anything is deleted, because removing entries during readdir can
  // disturb the listing.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    // Reached when unlinkat refuses, as it does for a directory; O_NOFOLLOW keeps the descent from
    // leaving the tree through a symbolic link.
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) EmptyDirectory(inner);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

}  // namespace

void RemoveTree(const std::string& path) {
  if (unlink(path.c_str()) == 0) return;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) EmptyDirectory(fd);
  rmdir(path.c_str());
}

}  // namespace harness
