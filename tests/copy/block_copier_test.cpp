// CopyFile: block sequences, counters, byte-exact copies, timing samples and
// the ways a copy ends the program.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "copy/verifier.h"
#include "engine_fixture.h"

namespace copytest {
namespace {

using Sizes = std::vector<std::int64_t>;

std::vector<Call> VerifyCalls(const Sizes& blocks) {
  std::vector<Call> calls{{EngineCall::kInOutFiles, 0}};
  for (std::int64_t size : blocks) {
    calls.push_back({EngineCall::kDiskStatus, 3});
    calls.push_back({EngineCall::kProgress, size});
  }
  calls.push_back({EngineCall::kDiskStatus, 2});
  return calls;
}

struct SizeCase {
  std::int64_t FileSize;
  Sizes Blocks;
};

class BlockSequence : public EngineTest, public ::testing::WithParamInterface<SizeCase> {};

// Copy and verify of one file, with counters carried over from earlier files
// of the run, so a counter that is set rather than raised shows.
TEST_P(BlockSequence, CopyThenVerifyMovesTheBlocksAndKeepsTheCounters) {
  const SizeCase& c = GetParam();
  const std::int64_t k = static_cast<std::int64_t>(c.Blocks.size());
  Bytes data = RandomBytes(static_cast<std::size_t>(c.FileSize), 7);
  WriteBytes(PathOf("src.bin"), data);
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), c.FileSize);
  CopyStats.TotalCopied = 1000;
  CopyStats.SpeedSamples = 5;
  CopyStats.BlockNumber = 99;
  const int descriptors = OpenDescriptors();

  CopyFile();

  EXPECT_EQ(Calls, CopyCalls(c.Blocks));
  EXPECT_EQ(CopyStats.BlockNumber, k);
  EXPECT_EQ(CopyStats.TotalCopied, 1000 + c.FileSize);
  EXPECT_EQ(CopyStats.SpeedSamples, 5 + k);
  EXPECT_EQ(CopyStats.BytesRemaining, 0);
  EXPECT_EQ(ReadBytes(PathOf("dst.bin")), data);
  EXPECT_EQ(FilePair.SourceFile, platform::kNoHandle);
  EXPECT_EQ(FilePair.DestFile, platform::kNoHandle);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";

  Calls.clear();
  CopyStats.BytesRemaining = CopyStats.FileSize;
  CopyStats.VerifyMismatch = 1;
  VerifyFile();

  EXPECT_EQ(Calls, VerifyCalls(c.Blocks));
  EXPECT_EQ(CopyStats.VerifyMismatch, 0);
  EXPECT_EQ(CopyStats.BlockNumber, k);
  EXPECT_EQ(CopyStats.TotalCopied, 1000 + c.FileSize) << "the verify pass counted bytes as copied";
  EXPECT_EQ(CopyStats.SpeedSamples, 5 + 2 * k);
  EXPECT_EQ(CopyStats.BytesRemaining, 0);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
}

INSTANTIATE_TEST_SUITE_P(FileSizes, BlockSequence,
                         ::testing::Values(SizeCase{0, {}}, SizeCase{1023, {1023}},
                                           SizeCase{63999, {32768, 31231}}, SizeCase{64000, {64000}},
                                           SizeCase{96768, {64000, 32768}},
                                           SizeCase{100000, {64000, 32768, 3232}},
                                           SizeCase{160000, {64000, 64000, 32000}},
                                           SizeCase{64000 * 3 + 32768 + 1, {64000, 64000, 64000, 32768, 1}}),
                         [](const auto& info) { return "Size" + std::to_string(info.param.FileSize); });

// A key other than Esc left in LastKey ends the stage loops early; the rest is
// then longer than one rest block and must still reach the end of the file.
TEST_F(EngineTest, KeyOtherThanEscStillCopiesAndComparesToTheEnd) {
  struct Case {
    std::int64_t FileSize;
    Sizes Blocks;
  };
  const Case cases[] = {
      {160000, {64000, 32768, 32767, 30465}},
      {300000, {64000, 32768, 32767, 32767, 32767, 32767, 32767, 32767, 6630}},
      {64000, {64000}},
      {40000, {32768, 7232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FileSize);
    Bytes data = RandomBytes(static_cast<std::size_t>(c.FileSize), 11);
    WriteBytes(PathOf("src.bin"), data);
    PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), c.FileSize);
    LastKey = 'x';
    Calls.clear();
    CopyFile();
    EXPECT_EQ(ProgressSizes(), c.Blocks);
    EXPECT_EQ(ReadBytes(PathOf("dst.bin")), data);

    Calls.clear();
    CopyStats.BytesRemaining = c.FileSize;
    VerifyFile();
    EXPECT_EQ(ProgressSizes(), c.Blocks);
    EXPECT_EQ(CopyStats.VerifyMismatch, 0);
  }
}

TEST_F(EngineTest, ExistingLongerDestinationIsTruncated) {
  WriteBytes(PathOf("dst.bin"), Bytes(200000, 0xAA));
  Bytes data = RandomBytes(1023, 3);
  WriteBytes(PathOf("src.bin"), data);
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), 1023);
  CopyFile();
  EXPECT_EQ(ReadBytes(PathOf("dst.bin")), data);
}

TEST_F(EngineTest, CopyKeepsTheSourceModificationTime) {
  WriteBytes(PathOf("src.bin"), RandomBytes(100000, 5));
  struct timespec times[2] = {{981173106, 0}, {981173106, 250000000}};  // 2001-02-03
  ASSERT_EQ(utimensat(AT_FDCWD, PathOf("src.bin").c_str(), times, 0), 0);
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), 100000);
  CopyFile();
  struct stat source {
  }, dest{};
  ASSERT_EQ(stat(PathOf("src.bin").c_str(), &source), 0);
  ASSERT_EQ(stat(PathOf("dst.bin").c_str(), &dest), 0);
  EXPECT_EQ(dest.st_mtim.tv_sec, source.st_mtim.tv_sec);
  EXPECT_EQ(dest.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
}

// Root may open any file for writing, so the copy runs under an ordinary user
// id there; a copier that asks for write access on the source then fails.
TEST_F(EngineTest, ReadOnlySourceCopies) {
  Bytes data = RandomBytes(100000, 9);
  WriteBytes(PathOf("src.bin"), data);
  ASSERT_EQ(chmod(PathOf("src.bin").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), 100000);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(90);
        CopyFile();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(PathOf("dst.bin")), data);
}

// The source shrank after the copy run took its size: only what was read is
// written, and the copy of the file ends there.
TEST_F(EngineTest, ShortReadWritesOnlyWhatWasReadAndEndsTheFile) {
  Bytes data = RandomBytes(100000, 13);
  WriteBytes(PathOf("src.bin"), data);
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), 160000);
  CopyFile();
  EXPECT_EQ(ProgressSizes(), (Sizes{64000, 64000}));
  EXPECT_EQ(CopyStats.BlockNumber, 2);
  EXPECT_EQ(CopyStats.BytesRemaining, 0);
  EXPECT_EQ(CopyStats.TotalCopied, 128000);
  EXPECT_EQ(CopyStats.SpeedSamples, 2);
  EXPECT_EQ(Calls.back(), (Call{EngineCall::kDiskStatus, 2}));
  EXPECT_EQ(ReadBytes(PathOf("dst.bin")), data);
}

// Each block holds no more than one heap block at a time, and gives it back;
// a heap that runs out ends the program with 203, hence the child process.
TEST_F(EngineTest, CopyHoldsOneHeapBlockAtATime) {
  Bytes data = RandomBytes(1000000, 17);
  WriteBytes(PathOf("src.bin"), data);
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), 1000000);
  EXPECT_EXIT(
      {
        platform::SetHeapLimit(64000);
        CopyFile();
        CopyStats.BytesRemaining = 1000000;  // a second file finds the heap as the first left it
        CopyFile();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(PathOf("dst.bin")), data);
}

TEST_F(EngineTest, FileOver2GiBIsCopiedWhole) {
  const std::int64_t size = (std::int64_t{1} << 31) + 12345;
  struct statvfs disk {};
  ASSERT_EQ(statvfs(dir_.c_str(), &disk), 0);
  const auto available = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  if (available < size + (std::int64_t{1} << 30)) {
    GTEST_SKIP() << "needs " << size << " bytes and 1 GiB to spare in " << dir_ << ", has " << available;
  }
  // A sparse source with marks at the start, across the 2 GiB line and at the
  // end, where a 32-bit count would go wrong.
  const std::string source = PathOf("big.bin");
  int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  const std::int64_t marks[] = {0, (std::int64_t{1} << 31) - 3, size - 8};
  for (std::int64_t at : marks) {
    ASSERT_EQ(pwrite(fd, "MARK1234", 8, at), 8);
  }
  close(fd);
  PrepareFile(source, PathOf("copy.bin"), size);
  EngineEvents = {};  // half a million calls need no record

  CopyFile();

  EXPECT_EQ(CopyStats.TotalCopied, size);
  EXPECT_EQ(CopyStats.BytesRemaining, 0);
  EXPECT_EQ(CopyStats.BlockNumber, size / 64000 + 2);  // then 32768 and a rest of 8225
  struct stat copied {};
  ASSERT_EQ(stat(PathOf("copy.bin").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_size, size);
  fd = open(PathOf("copy.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (std::int64_t at : marks) {
    char text[9] = {};
    ASSERT_EQ(pread(fd, text, 8, at), 8);
    EXPECT_STREQ(text, "MARK1234") << "at " << at;
  }
  close(fd);
}

TEST(SpeedSampleTest, KilobytesPerSecondFromBytesAndMicroseconds) {
  struct Case {
    std::size_t Bytes;
    std::uint64_t Micros;
    std::int64_t Sample;
  };
  const Case cases[] = {
      {64000, 1000000, 62},    // 62.5 KB in a second
      {64000, 30000, 2083},    // 30 ms: 2083.3 KB a second, truncated
      {32768, 1000000, 32},    // exactly 32 KB
      {32768, 1000, 32000},    //
      {1023, 1000000, 0},      // under a kilobyte per second
      {5000, 0, 4882812},      // no time measured counts as one microsecond
      {64000, 1, 62500000},    //
      {64000, 3600000000, 0},  // an hour-long block
      {0, 500, 0},             // an empty short read
      {32767, 7, 4571289},     // 32767e6 / 7168 truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpeedSample(c.Bytes, c.Micros), c.Sample) << c.Bytes << " bytes in " << c.Micros << " us";
  }
}

// The fake clock moves one second inside each copy block's timed span (two in
// each verify block), so every sample is the block's kilobytes per second, and
// the time of day is kept.
TEST_F(EngineTest, EveryBlockIsTimedOnTheMonotonicClock) {
  WriteBytes(PathOf("src.bin"), RandomBytes(100000, 19));
  PrepareFile(PathOf("src.bin"), PathOf("dst.bin"), 100000);
  platform::SetFakeClock({13, 45, 30, 50}, 5000000);
  CopyStats.SpeedSum = 7;
  AdvancePhase = 1;  // writing
  AdvanceMicros = 1000000;
  CopyFile();
  EXPECT_EQ(CopyStats.SpeedSum, 7 + 62 + 32 + 3);
  EXPECT_EQ(CopyStats.BlockEndMicros - CopyStats.BlockStartMicros, 1000000u);
  EXPECT_EQ(CopyStats.BlockStart.Hours, 13);
  EXPECT_EQ(CopyStats.BlockStart.Minutes, 45);
  EXPECT_EQ(CopyStats.BlockStart.Seconds, 32);  // the third block began two seconds in
  EXPECT_EQ(CopyStats.BlockEnd.Seconds, 33);

  AdvancePhase = 3;  // verifying
  AdvanceMicros = 2000000;
  CopyStats.BytesRemaining = 100000;
  VerifyFile();
  EXPECT_EQ(CopyStats.SpeedSum, 7 + 62 + 32 + 3 + 31 + 16 + 1);
  EXPECT_EQ(CopyStats.SpeedSamples, 6);

  // A clock that stands still measures each block as one microsecond.
  AdvancePhase = -1;
  CopyStats.SpeedSum = 0;
  CopyStats.BytesRemaining = 100000;
  CopyFile();
  EXPECT_EQ(CopyStats.SpeedSum, 62500000 + 32000000 + 3156250);
}

// The run-time report's text and code, as the user would see them.
class CopyFailure : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    platform::SetExitHook(ReportScreenOnExit);
  }
};

TEST_F(CopyFailure, MissingSourceEndsWithCode2AndCreatesNothing) {
  PrepareFile(PathOf("missing.bin"), PathOf("dst.bin"), 1000);
  EXPECT_EXIT(CopyFile(), ::testing::ExitedWithCode(2), "Runtime error 2 at open C:.*MISSING\\.BIN\\.");
  EXPECT_FALSE(std::filesystem::exists(PathOf("dst.bin")));
}

TEST_F(CopyFailure, DestinationInMissingDirectoryEndsWithCode3) {
  WriteBytes(PathOf("src.bin"), RandomBytes(10, 1));
  PrepareFile(PathOf("src.bin"), PathOf("nodir/dst.bin"), 10);
  EXPECT_EXIT(CopyFile(), ::testing::ExitedWithCode(3), "Runtime error 3 at create C:.*DST\\.BIN\\.");
}

TEST_F(CopyFailure, FullDeviceEndsWithCode101) {
  WriteBytes(PathOf("src.bin"), RandomBytes(100000, 1));
  PrepareFile(PathOf("src.bin"), "/dev/full", 100000);
  EXPECT_EXIT(CopyFile(), ::testing::ExitedWithCode(101), "Runtime error 101 at write C:\\\\DEV\\\\FULL\\.");
}

// A disk that fills up in the middle of a block takes only part of it; the
// part that fits stays, and the program ends rather than report a whole copy.
TEST_F(CopyFailure, DiskFullInMidBlockEndsWithCode101AndKeepsThePartialCopy) {
  const std::string mountPoint = PathOf("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=100k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  }
  Bytes data = RandomBytes(300000, 23);
  WriteBytes(PathOf("src.bin"), data);
  PrepareFile(PathOf("src.bin"), mountPoint + "/dst.bin", 300000);
  EXPECT_EXIT(CopyFile(), ::testing::ExitedWithCode(101), "Runtime error 101 at write C:.*DST\\.BIN\\.");
  Bytes partial = ReadBytes(mountPoint + "/dst.bin");
  umount(mountPoint.c_str());
  ASSERT_GE(partial.size(), 64000u);
  ASSERT_LT(partial.size(), data.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()))
      << "the partial copy is not the source's start";
}

}  // namespace
}  // namespace copytest
