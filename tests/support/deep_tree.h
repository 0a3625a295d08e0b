// A chain of nested directories whose path is longer than PATH_MAX: made,
// opened and removed through descriptors, never through its whole path.
#pragma once

#include <string>

namespace harness {

// `Levels` directories named `Component`, one inside the other, below `Base`.
struct DeepChain {
  std::string Base;
  std::string Component;
  int Levels = 0;
  // The length of the deepest directory's path.
  std::size_t PathLength() const { return Base.size() + Levels * (Component.size() + 1); }
};

// A chain long enough to pass PATH_MAX below `base`.
DeepChain LongerThanPathMax(const std::string& base);
// Makes the chain's directories (those there already are kept); false on failure.
bool MakeChain(const DeepChain& chain);
// A descriptor on the chain's deepest directory, or -1.
int OpenChain(const DeepChain& chain);
// Writes a file into the chain's deepest directory; false on failure.
bool WriteInChain(const DeepChain& chain, const std::string& name, const std::string& content);
// A file of the chain's deepest directory, or "<missing>".
std::string ReadInChain(const DeepChain& chain, const std::string& name);
// Removes `path` and everything below it, however deep.
void RemoveTree(const std::string& path);

}  // namespace harness
