// The test file system that folds case (tests/e2e/doubles/folding_fs.cpp):
// where it is, whether it can be mounted here, and mounting it from a
// process that has a mount namespace of its own.
#pragma once

#include <string>

namespace harness {

// The program's path in the build.
std::string FoldingFsProgram();

// Why the folding file system cannot be mounted here (not built, not root,
// no /dev/fuse, no private mount namespace, the mount fails), or "" when
// it can. A trial mount in a child of its own tells.
std::string WhyNoFoldingMount();

// Gives the calling process a mount namespace of its own, in which mounts
// are seen by nobody else and end with it.
bool PrivateMountNamespace();

// Mounts the folding file system over `mountpoint`, passing `backing`
// through; true once the mount is there. Taken away with umount.
bool MountFolding(const std::string& backing, const std::string& mountpoint);

}  // namespace harness
