/*
 * Generates repeatable file contents from a seed and reads files back as bytes or as digests. A
 * xorshift state, held by the caller and advanced in place, feeds both the file writer and the
 * in-memory generator, so equal seeds give equal data on each run. The tree builder numbers its
 * files from 1 and uses that number as the seed, which keeps their contents apart. A digest joins
 * the size and time from stat with a hash from a separate read of the file.
 */
#include "support/data_files.h"
#include "support/scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

namespace {

// One xorshift step of the sequence.
std::uint64_t Next(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// The added 1 makes seed 0 start from state 1; from state 0 the shifts and xors would yield zeros
// forever.
std::uint64_t FirstState(std::uint64_t seed) { return seed * 0x9E3779B97F4A7C15ULL + 1; }

}  // namespace

bool WriteDataFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::vector<std::uint64_t> chunk(1 << 17);
  std::uint64_t state = FirstState(seed);
  for (std::uint64_t left = size; left > 0;) {
    for (std::uint64_t& word : chunk) word = Next(state);
    // The last chunk may end inside a word: for 1,048,579 bytes the first pass writes 1,048,576
    // and the second only 3.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size() * 8));
    if (std::fwrite(chunk.data(), 1, n, file) != n) {
      std::fclose(file);
      return false;
    }
    left -= n;
  }
  // Closing flushes what stdio still buffers, so a full disk may show only here.
  return std::fclose(file) == 0;
}

fs::path MakePartsTree(int count, std::uint64_t size) {
  const fs::path root = MakeScratchDir("tp");
  if (root.empty()) return {};
  std::error_code error;
  fs::create_directories(root / "SRC", error);
  for (int i = 1; i <= count && !error; ++i) {
    if (!WriteDataFile(root / "SRC" / ("PART" + std::to_string(i) + ".BIN"), size,
                       static_cast<std::uint64_t>(i))) {
      error = std::make_error_code(std::errc::io_error);
    }
  }
  if (!error) return root;
  // This call overwrites the error that ended the loop; callers learn of the failure from the
  // empty path alone.
  fs::remove_all(root, error);
  return {};
}

std::string Noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = FirstState(seed);
  // Takes only the top byte of each step, so the bytes differ from those WriteDataFile writes for
  // the same seed.
  for (char& c : bytes) c = static_cast<char>(Next(state) >> 56);
  return bytes;
}

void WriteAllTo(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadAllFrom(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint64_t HashOf(const fs::path& path, std::uint64_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint64_t> buffer(1 << 17);
  // An empty file returns this start value, which keeps it distinct from the 0 of a file that does
  // not open.
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (std::uint64_t left = limit; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size() * 8));
    const ssize_t n = read(fd, buffer.data(), want);
    if (n <= 0) break;
    left -= static_cast<std::uint64_t>(n);
    const std::size_t words = static_cast<std::size_t>(n + 7) / 8;
    // Clears the stale bytes after the data in the last word: 13 bytes read make 2 words, with
    // bytes 13 to 15 set to zero.
    if (n % 8)
      std::memset(reinterpret_cast<char*>(buffer.data()) + n, 0, static_cast<std::size_t>(8 - n % 8));
    for (std::size_t i = 0; i < words; ++i) h = (h ^ buffer[i]) * 0x100000001B3ULL;
  }
  close(fd);
  return h;
}

FileDigest Digest(const fs::path& path) {
  FileDigest d;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return d;
  d.Size = static_cast<std::uint64_t>(st.st_size);
  d.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  d.Hash = HashOf(path);
  return d;
}

std::ostream& operator<<(std::ostream& out, const FileDigest& d) {
  return out << "size " << d.Size << ", mtime " << d.ModifiedNs << " ns, hash " << std::hex << d.Hash
             << std::dec;
}

}  // namespace harness
