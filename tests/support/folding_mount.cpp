/*
 * Starts the helper program that serves the folding mount, and rehearses the whole sequence once
 * to learn whether it works here. WhyNoFoldingMount goes through the cheap conditions first, then
 * calls PrivateMountNamespace and MountFolding in a forked child, whose exit code tells which step
 * failed. The namespace has to come before the mount, or the mount would appear in the namespace
 * shared with other processes.
 */
#include "support/folding_mount.h"
#include "support/scratch_dir.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace harness {

namespace {

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A death by signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137, which no
  // caller takes for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string FoldingFsProgram() { return std::string(TRAXO_TEST_BIN_DIR) + "/folding_fs"; }

bool PrivateMountNamespace() {
  // The new namespace inherits shared propagation from the old one, so without the recursive
  // MS_PRIVATE a mount made here could still spread outside.
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool MountFolding(const std::string& backing, const std::string& mountpoint) {
  const std::string program = FoldingFsProgram();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The daemon it leaves behind must hold no pipe of the caller's open.
    close_range(3, ~0u, 0);
    execl(program.c_str(), program.c_str(), backing.c_str(), mountpoint.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // It goes into the background once the mount is there.
  return Wait(pid) == 0;
}

std::string WhyNoFoldingMount() {
  if (access(FoldingFsProgram().c_str(), X_OK) != 0)
    return "the folding test file system was not built (no libfuse3)";
  if (geteuid() != 0) return "not root: no FUSE mount in a private mount namespace";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened";
  const std::string root = MakeScratchDir("folding-").string();
  if (root.empty()) return "no scratch directory for a trial mount";
  const std::string backing = root + "/B", mountpoint = root + "/M";
  const pid_t pid = fork();
  if (pid == 0) {
    if (mkdir(backing.c_str(), 0755) != 0 || mkdir(mountpoint.c_str(), 0755) != 0) _exit(1);
    if (!PrivateMountNamespace()) _exit(2);
    if (!MountFolding(backing, mountpoint)) _exit(3);
    _exit(umount(mountpoint.c_str()) == 0 ? 0 : 4);
  }
  // A failed fork counts as code 1 and so ends in the default message.
  const int code = pid > 0 ? Wait(pid) : 1;
  rmdir(backing.c_str());
  rmdir(mountpoint.c_str());
  rmdir(root.c_str());
  switch (code) {
    case 0:
      return "";
    case 2:
      return "no private mount namespace here";
    case 3:
      return "the folding file system cannot be mounted here";
    default:
      return "a trial mount of the folding file system failed";
  }
}

}  // namespace harness
