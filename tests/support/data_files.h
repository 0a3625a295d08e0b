// Test data: files of a fixed pseudo-random sequence, so copies move real
// data, not holes, and every file differs by its seed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace harness {

// Writes `size` bytes of the sequence of `seed`; false when writing failed.
bool WriteDataFile(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

}  // namespace harness
