#include "support/data_files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

bool WriteDataFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::vector<std::uint64_t> chunk(1 << 17);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::uint64_t left = size; left > 0;) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size() * 8));
    if (std::fwrite(chunk.data(), 1, n, file) != n) {
      std::fclose(file);
      return false;
    }
    left -= n;
  }
  return std::fclose(file) == 0;
}

}  // namespace harness
