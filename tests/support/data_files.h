// Test data: files of a fixed pseudo-random sequence, so copies move real
// data, not holes, and every file differs by its seed; and digests that tell
// whether a file was touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace harness {

// Writes `size` bytes of the sequence of `seed`; false when writing failed.
// The sequence runs on from one chunk to the next, so a block copied to the
// wrong place shows.
bool WriteDataFile(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

// A fresh directory in /tmp holding SRC/PART1.BIN to SRC/PART<count>.BIN of
// `size` bytes each (seeds 1 to count); empty, with nothing left behind,
// when they could not be written.
std::filesystem::path MakePartsTree(int count, std::uint64_t size);

// `size` bytes of a fixed pseudo-random sequence, different per seed, for
// files small enough to hold in memory.
std::string Noise(std::size_t size, std::uint64_t seed);

void WriteAllTo(const std::filesystem::path& path, std::string_view bytes);
// A file's bytes; empty when it does not open.
std::string ReadAllFrom(const std::filesystem::path& path);

// FNV-1a over the first `limit` bytes of a file (all of them by default);
// 0 when it does not open.
std::uint64_t HashOf(const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX);

// A file's size, modification time and contents, to tell that nothing
// touched it.
struct FileDigest {
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  std::uint64_t Hash = 0;
  bool operator==(const FileDigest&) const = default;
};

FileDigest Digest(const std::filesystem::path& path);
std::ostream& operator<<(std::ostream& out, const FileDigest& d);

}  // namespace harness
