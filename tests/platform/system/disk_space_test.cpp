// Which file system the destination drive's figures come from: two small
// tmpfs of different sizes, one mounted inside the other, in a mount
// namespace of the test child's own.
#include "platform/system/disk_space.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::int64_t kOuter = 1 << 20;  // 1 MiB
constexpr std::int64_t kInner = 2 << 20;  // 2 MiB

// In a child of its own: a private mount namespace, so nothing mounted here
// is seen outside it or outlives it.
bool PrivateMounts() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool CanMountHere() {
  const pid_t pid = fork();
  if (pid == 0) _exit(PrivateMounts() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// OUTER is a 1 MiB tmpfs holding FILE.TXT and SUB, with a 2 MiB tmpfs on
// OUTER/INNER. Reports each destination's figure on one line.
[[noreturn]] void ReportFigures(const std::string& root) {
  if (!PrivateMounts()) _exit(2);
  const std::string outer = root + "/OUTER", inner = outer + "/INNER";
  if (mkdir(outer.c_str(), 0755) != 0 || mount("tmpfs", outer.c_str(), "tmpfs", 0, "size=1m") != 0 ||
      mkdir((outer + "/SUB").c_str(), 0755) != 0 || mkdir(inner.c_str(), 0755) != 0 ||
      mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=2m") != 0) {
    _exit(3);
  }
  std::ofstream(outer + "/FILE.TXT") << "x";

  const std::string cases[] = {outer,          outer + "/", outer + "/FILE.TXT", outer + "/NEW.TXT",
                               outer + "/SUB", inner,       inner + "/NEW.TXT",  root + "/NOSUCH/NEW.TXT",
                               "J:\\COPY"};
  std::string line;
  for (const std::string& dest : cases) {
    platform::SetDiskSpaceDestination(dest);
    const std::int64_t size = platform::DiskSize(3), free = platform::DiskFree(0);
    // The free bytes are the same disk's: FILE.TXT takes a page of OUTER,
    // INNER is empty.
    std::string use;
    if (size >= 0) use = free == size ? " empty" : free >= 0 && free < size ? " used" : " free?";
    line += dest.substr(dest.find_first_of(':') == 1 ? 0 : root.size()) + "=" + std::to_string(size) + use +
            " ";
  }
  // Drives that do not exist stay so.
  line += "D:=" + std::to_string(platform::DiskSize(4));
  std::fprintf(stderr, "%s\n", line.c_str());
  _exit(0);
}

TEST(DiskSpaceDestination, FiguresComeFromTheFileSystemHoldingTheDestination) {
  if (!CanMountHere()) GTEST_SKIP() << "no private mount namespace here (it needs root or CAP_SYS_ADMIN)";
  const std::string outer = std::to_string(kOuter), inner = std::to_string(kInner);
  // An existing directory is asked itself; a file name, new or not, by the
  // directory it lies in; a path that leads nowhere, or to another drive,
  // has no figures.
  const std::string expected = "/OUTER=" + outer + " used /OUTER/=" + outer +
                               " used /OUTER/FILE.TXT=" + outer + " used /OUTER/NEW.TXT=" + outer +
                               " used /OUTER/SUB=" + outer + " used /OUTER/INNER=" + inner +
                               " empty /OUTER/INNER/NEW.TXT=" + inner +
                               " empty /NOSUCH/NEW.TXT=-1 J:\\\\COPY=-1 D:=-1";
  // Eight characters, so the directory goes by its own name.
  char root[] = "/tmp/DSXXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  EXPECT_EXIT(ReportFigures(root), ::testing::ExitedWithCode(0), expected);
  std::filesystem::remove_all(root);
}

}  // namespace
