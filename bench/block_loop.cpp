// The plain block loop the copier is measured against: open, read 64000-byte
// blocks, write them, close, for each file named (source then destination).
// With --verify it flushes each copy, drops its cached pages and compares it
// with the source, as an honest verify that reads the device must.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool CopyOne(const std::string& from, const std::string& to, bool verify) {
  // On a cache line, as the copier's are (and dd's, on a page): the kernel
  // copies into such a buffer faster.
  alignas(64) static char buffer[64000];
  alignas(64) static char check[64000];
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return false;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (write(out, buffer, static_cast<size_t>(n)) != n) return false;
  }
  if (verify) {
    if (fdatasync(out) != 0) return false;
    posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
  }
  if (close(out) != 0) return false;
  if (verify) {
    int back = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (back < 0 || lseek(in, 0, SEEK_SET) != 0) return false;
    for (;;) {
      ssize_t a = read(in, buffer, sizeof buffer);
      ssize_t b = read(back, check, sizeof check);
      if (a != b || a < 0) return false;
      if (a == 0) break;
      if (std::memcmp(buffer, check, static_cast<size_t>(a)) != 0) return false;
    }
    close(back);
  }
  return close(in) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool verify = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify") == 0) {
      verify = true;
    } else {
      names.emplace_back(argv[i]);
    }
  }
  // Arguments: source directory or file, destination directory or file. A
  // directory source copies each name listed on standard input.
  if (names.size() != 2) {
    std::fprintf(stderr, "usage: block_loop [--verify] SOURCE DEST  (or SRCDIR DESTDIR < names)\n");
    return 2;
  }
  struct stat st {};
  if (stat(names[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
      std::string name(line);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      if (name.empty()) continue;
      if (!CopyOne(names[0] + "/" + name, names[1] + "/" + name, verify)) return 1;
    }
    return 0;
  }
  return CopyOne(names[0], names[1], verify) ? 0 : 1;
}
