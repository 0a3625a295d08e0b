// Fresh scratch directories for the tests, the benchmarks and the README's
// picture: <parent>/<prefix> and six random characters. Under /tmp a prefix of
// two letters gives an eight-character name, which the program shows as it
// stands; a longer one it shows by an alias.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace harness {

// A fresh, empty directory (mode 0700); an empty path when it could not be
// made.
std::filesystem::path MakeScratchDir(std::string_view prefix, const std::filesystem::path& parent = "/tmp");

// A fresh directory for as long as the object lives, removed with all it
// holds.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix, const std::filesystem::path& parent = "/tmp")
      : path_(MakeScratchDir(prefix, parent)) {}
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace harness
