// VerifyFile: differences found wherever they are, short files, the read
// from the device rather than the page cache, and a missing copy.
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "copy/verifier.h"
#include "engine_fixture.h"
#include "support/scratch_dir.h"

namespace copytest {
namespace {

using Sizes = std::vector<std::int64_t>;

class VerifyTest : public EngineTest {
 protected:
  // Copies a random file of `size` bytes and sets the records for its verify.
  Bytes CopyRandomFile(std::int64_t size, std::uint32_t seed = 29) {
    Bytes data = RandomBytes(static_cast<std::size_t>(size), seed);
    WriteBytes(PathOf("src.bin"), data);
    PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), size);
    CopyFile();
    CopyStats.BytesRemaining = size;
    Calls.clear();
    return data;
  }

  void ChangeDestByte(std::int64_t offset) {
    int fd = open(PathOf("dst.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
    byte ^= 0x01;
    ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
    close(fd);
  }
};

// One differing byte anywhere is found, and the pass still runs to the end.
TEST_F(VerifyTest, SingleDifferingByteIsFoundInEveryKindOfBlock) {
  struct Case {
    std::int64_t FileSize;
    std::int64_t Offset;
    Sizes Blocks;
  };
  const Case cases[] = {
      {160000, 0, {64000, 64000, 32000}},       // first byte of the file
      {160000, 64000, {64000, 64000, 32000}},   // first byte of a later 64000 block
      {160000, 127999, {64000, 64000, 32000}},  // last byte of a 64000 block
      {160000, 159999, {64000, 64000, 32000}},  // last byte of the rest
      {100000, 64000, {64000, 32768, 3232}},    // first byte of the 32768 block
      {100000, 96767, {64000, 32768, 3232}},    // its last byte
      {100000, 96768, {64000, 32768, 3232}},    // first byte of the rest
      {1023, 1022, {1023}},                     // a file that is all rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.FileSize) + ", byte " + std::to_string(c.Offset));
    CopyRandomFile(c.FileSize);
    ChangeDestByte(c.Offset);
    VerifyFile();
    EXPECT_EQ(CopyStats.VerifyMismatch, 1);
    EXPECT_EQ(ProgressSizes(), c.Blocks);
    EXPECT_EQ(CopyStats.BytesRemaining, 0);
  }
}

TEST_F(VerifyTest, MismatchDoesNotCarryOverToTheNextFile) {
  CopyRandomFile(100000);
  ChangeDestByte(5);
  VerifyFile();
  ASSERT_EQ(CopyStats.VerifyMismatch, 1);

  CopyRandomFile(100000, 31);
  VerifyFile();
  EXPECT_EQ(CopyStats.VerifyMismatch, 0);
}

// A file shorter than the copy run said: a mismatch, no crash, no comparison
// of bytes that were never read, and the pass ends with the short block.
TEST_F(VerifyTest, ShorterFileIsAMismatch) {
  struct Case {
    const char* Which;
    std::int64_t NewLength;
    Sizes Blocks;
  };
  const Case cases[] = {
      {"dst.bin", 0, {64000}},
      {"dst.bin", 100000, {64000, 64000}},
      {"dst.bin", 128000, {64000, 64000, 32000}},  // ends on a block boundary
      {"dst.bin", 159999, {64000, 64000, 32000}},  // one byte short
      {"src.bin", 100000, {64000, 64000}},         // the source shrank
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Which) + " cut to " + std::to_string(c.NewLength));
    CopyRandomFile(160000);
    ASSERT_EQ(truncate(PathOf(c.Which).c_str(), c.NewLength), 0);
    VerifyFile();
    EXPECT_EQ(CopyStats.VerifyMismatch, 1);
    EXPECT_EQ(ProgressSizes(), c.Blocks);
    EXPECT_EQ(CopyStats.BlockNumber, static_cast<std::int64_t>(c.Blocks.size()));
    EXPECT_EQ(CopyStats.BytesRemaining, 0);
    EXPECT_EQ(Calls.back(), (Call{EngineCall::kDiskStatus, 2}));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
  }
}

// Pages of the copy still in memory when its verify begins, counted when the
// engine reports the pair open (after the flush, before any read).
int ResidentPagesAtStart = -1;

void CountResidentPages() {
  RecordCall(EngineCall::kInOutFiles, 0);
  int fd = open(DestPath.Str().c_str(), O_RDONLY);
  struct stat info {};
  fstat(fd, &info);
  void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident(static_cast<std::size_t>((info.st_size + page - 1) / page));
  mincore(map, static_cast<std::size_t>(info.st_size), resident.data());
  ResidentPagesAtStart = static_cast<int>(
      std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
  munmap(map, static_cast<std::size_t>(info.st_size));
  close(fd);
}

bool LivesInMemory(const std::string& path) {
  struct statfs fs {};
  return statfs(path.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// Runs a shell command; its exit status, with what it wrote in `output`.
int Shell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory on a file system with a device behind it, for the test's
// time: the scratch directory itself unless it lives in memory (a /tmp on
// tmpfs); else one in the build directory unless that lives in memory too;
// else, as root, a small ext4 image in the scratch directory mounted
// through a loop device. Without any, Path() is empty and WhyNot() says why.
class DeviceDirectory {
 public:
  explicit DeviceDirectory(const std::string& scratch) {
    if (!LivesInMemory(scratch)) {
      path_ = scratch;
      return;
    }
    if (!LivesInMemory(TRAXO_TEST_BIN_DIR)) {
      made_ = harness::MakeScratchDir("verify-", TRAXO_TEST_BIN_DIR).string();
      path_ = made_;
      if (!path_.empty()) return;
    }
    why_ = scratch + " and the build directory live in memory";
    if (geteuid() != 0) {
      why_ += "; only root can mount a file system with a device behind it";
      return;
    }
    const std::string image = scratch + "/ext4.img", point = scratch + "/ext4";
    std::string output;
    if (Shell("truncate -s 16M '" + image + "' && PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F '" + image + "'",
              output) != 0) {
      why_ += "; mkfs.ext4 failed: " + output;
      return;
    }
    mkdir(point.c_str(), 0755);
    if (Shell("mount -o loop '" + image + "' '" + point + "'", output) != 0) {
      why_ += "; the ext4 image does not mount through a loop device: " + output;
      return;
    }
    path_ = mounted_ = point;
  }
  ~DeviceDirectory() {
    std::error_code ignored;
    if (!mounted_.empty() && umount2(mounted_.c_str(), 0) != 0) umount2(mounted_.c_str(), MNT_DETACH);
    if (!made_.empty()) std::filesystem::remove_all(made_, ignored);
  }
  DeviceDirectory(const DeviceDirectory&) = delete;
  DeviceDirectory& operator=(const DeviceDirectory&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& WhyNot() const { return why_; }

 private:
  std::string path_, made_, mounted_, why_;
};

TEST_F(VerifyTest, CopyIsReadFromTheDeviceNotFromTheCache) {
  const DeviceDirectory device(dir_);
  if (device.Path().empty()) GTEST_SKIP() << device.WhyNot();
  std::cout << "copied and verified in " << device.Path() << "\n";
  // The fixture's files go there for this test; its own directory comes
  // back before the device goes.
  struct Restore {
    std::string& Dir;
    const std::string Kept;
    ~Restore() { Dir = Kept; }
  } restore{dir_, dir_};
  dir_ = device.Path();
  CopyRandomFile(1000000);
  EngineEvents.PairOpen = CountResidentPages;
  VerifyFile();
  EXPECT_EQ(ResidentPagesAtStart, 0);
  EXPECT_EQ(CopyStats.VerifyMismatch, 0);
}

// Two heap blocks at a time at most (source and check), all given back; a
// heap that runs out ends the program with 203, hence the child process.
TEST_F(VerifyTest, VerifyHoldsTwoHeapBlocksAtATime) {
  CopyRandomFile(1000000);
  EXPECT_EXIT(
      {
        platform::SetHeapLimit(2 * 64000);
        VerifyFile();
        std::_Exit(CopyStats.VerifyMismatch == 0 && CopyStats.BlockNumber == 17 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(VerifyTest, MissingCopyEndsWithCode2) {
  CopyRandomFile(1000);
  ASSERT_EQ(unlink(PathOf("dst.bin").c_str()), 0);
  platform::SetExitHook(ReportScreenOnExit);
  EXPECT_EXIT(VerifyFile(), ::testing::ExitedWithCode(2), "Runtime error 2 at open C:.*DST\\.BIN\\.");
}

}  // namespace
}  // namespace copytest
