/*
 * Makes uniquely named directories and deletes them with their contents; an empty path marks a
 * failed creation and leaves nothing to remove.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

namespace harness {

std::filesystem::path MakeScratchDir(std::string_view prefix, const std::filesystem::path& parent) {
  std::string name = (parent / prefix).string();
  name += "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) return {};
  return name;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace harness
