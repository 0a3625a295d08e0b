// A source with holes: the copy keeps them (its blocks lie where the
// source's do), reads as the source does byte for byte, ends at its size,
// and the windows are told of every block as for any other file.
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "copy/verifier.h"
#include "engine_fixture.h"

namespace copytest {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

struct Run {
  std::int64_t At;
  std::int64_t Length;
};

struct SparseCase {
  const char* Name;
  std::int64_t Size;
  std::vector<Run> Data;
};

// The file the runs describe: zeros (a hole) wherever no run is; a run's
// bytes follow from their offsets, so a byte out of place shows.
void PrintTo(const SparseCase& c, std::ostream* out) { *out << c.Name; }

Bytes Expected(const SparseCase& c) {
  Bytes bytes(static_cast<std::size_t>(c.Size), 0);
  for (const Run& run : c.Data)
    for (std::int64_t i = run.At; i < run.At + run.Length; ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 1);
  return bytes;
}

void MakeSparse(const std::string& path, const SparseCase& c) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, c.Size), 0);
  const Bytes bytes = Expected(c);
  for (const Run& run : c.Data) {
    ASSERT_EQ(pwrite(fd, bytes.data() + run.At, static_cast<std::size_t>(run.Length), run.At), run.Length);
  }
  ASSERT_EQ(close(fd), 0);
}

std::int64_t Allocated(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_blocks * 512 : -1;
}

// The blocks the copier moves a file of that size in, as for any file.
std::vector<std::int64_t> BlocksOf(std::int64_t size) {
  std::vector<std::int64_t> blocks;
  for (; size >= 64000; size -= 64000) blocks.push_back(64000);
  for (; size >= 32768; size -= 32768) blocks.push_back(32768);
  for (; size > 0; size -= std::min<std::int64_t>(size, 32767))
    blocks.push_back(std::min<std::int64_t>(size, 32767));
  return blocks;
}

class SparseCopy : public EngineTest, public ::testing::WithParamInterface<SparseCase> {
 protected:
  // Makes the source; false (and the test skipped) where the file system
  // here keeps no holes.
  bool MakeSource(const SparseCase& c) {
    MakeSparse(PathOf("sparse.bin"), c);
    return Allocated(PathOf("sparse.bin")) < c.Size;
  }
};

TEST_P(SparseCopy, KeepsTheHolesAndReadsAsTheSource) {
  const SparseCase& c = GetParam();
  const std::string source = PathOf("sparse.bin"), copy = PathOf("copy.bin");
  if (!MakeSource(c)) GTEST_SKIP() << "the file system of " << dir_ << " keeps no holes";
  // Something of other bytes is there, longer: none of it may show through
  // the copy's holes or past its end.
  WriteBytes(copy, Bytes(static_cast<std::size_t>(c.Size + 3 * kMiB), 0xAA));
  PrepareFile(source, copy, c.Size);
  CopyStats.TotalCopied = 1000;
  CopyStats.SpeedSamples = 5;
  const int descriptors = OpenDescriptors();

  CopyFile();

  const std::vector<std::int64_t> blocks = BlocksOf(c.Size);
  const auto k = static_cast<std::int64_t>(blocks.size());
  EXPECT_EQ(Calls, CopyCalls(blocks));
  EXPECT_EQ(CopyStats.BlockNumber, k);
  EXPECT_EQ(CopyStats.TotalCopied, 1000 + c.Size);
  EXPECT_EQ(CopyStats.SpeedSamples, 5 + k);
  EXPECT_EQ(CopyStats.BytesRemaining, 0);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
  EXPECT_EQ(ReadBytes(copy), Expected(c));
  // Each run may begin and end inside a block of the file system.
  EXPECT_LE(Allocated(copy), Allocated(source) + static_cast<std::int64_t>(c.Data.size()) * 2 * 4096);

  Calls.clear();
  CopyStats.BytesRemaining = CopyStats.FileSize;
  CopyStats.VerifyMismatch = 1;
  VerifyFile();
  EXPECT_EQ(CopyStats.VerifyMismatch, 0);
  EXPECT_EQ(ProgressSizes(), blocks) << "the verify did not read every block";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SparseCopy,
    ::testing::Values(SparseCase{"DataAcrossBlockEdges", 8 * kMiB, {{3 * kMiB + 12345, 200000}}},
                      SparseCase{"DataAtTheVeryEnd", 8 * kMiB + 777, {{8 * kMiB + 777 - 5000, 5000}}},
                      SparseCase{"AllHole", 5 * kMiB + 1, {}},
                      SparseCase{"HoleToTheEnd", 6 * kMiB, {{0, 70000}}},
                      // Block 64 holds [4096000, 4160000): both runs lie
                      // in it, a hole of the file system's blocks between.
                      SparseCase{
                          "TwoRunsInOneBlock", 6 * kMiB, {{4096000 + 100, 10}, {4096000 + 40000, 8000}}},
                      SparseCase{"RunAcrossTheLastBlocks", 3 * kMiB + 40000, {{3 * kMiB - 30000, 69000}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The source shrank after the copy run took its size, to the middle of a
// hole: the copy ends where the source now ends, and the pass ends with the
// block that came up short, as for a file without holes.
TEST_F(EngineTest, ASparseSourceCutShortEndsItsCopyWhereItNowEnds) {
  const SparseCase c{"cut", 2 * kMiB, {{100000, 5000}}};
  MakeSparse(PathOf("sparse.bin"), c);
  if (Allocated(PathOf("sparse.bin")) >= c.Size)
    GTEST_SKIP() << "the file system of " << dir_ << " keeps no holes";
  PrepareFile(PathOf("sparse.bin"), PathOf("copy.bin"), c.Size + 500000);

  CopyFile();

  // 2 MiB = 32 blocks of 64000 and 49152 bytes: the 33rd block comes up short.
  EXPECT_EQ(ProgressSizes(), std::vector<std::int64_t>(33, 64000));
  EXPECT_EQ(CopyStats.TotalCopied, 33 * 64000);
  EXPECT_EQ(ReadBytes(PathOf("copy.bin")), Expected(c));
}

// A copy that cannot keep holes (a pipe) takes every byte, the holes' zeros
// as well.
TEST_F(EngineTest, ASparseSourceIntoAPipeSendsItsZeros) {
  const SparseCase c{"pipe", 3 * kMiB + 5, {{kMiB, 1000}, {3 * kMiB, 5}}};
  MakeSparse(PathOf("sparse.bin"), c);
  const std::string fifo = PathOf("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open to read first, so the copy's open finds a reader; the pipe reads
  // as ended only once the copy has opened and closed it.
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  Bytes received;
  std::thread reader([&] {
    unsigned char chunk[65536];
    for (pollfd ready{in, POLLIN, 0}; poll(&ready, 1, -1) >= 0;) {
      const ssize_t got = read(in, chunk, sizeof chunk);
      if (got == 0 || (got < 0 && errno != EAGAIN)) break;
      if (got > 0) received.insert(received.end(), chunk, chunk + got);
    }
    close(in);
  });
  PrepareFile(PathOf("sparse.bin"), fifo, c.Size);

  CopyFile();
  reader.join();

  EXPECT_EQ(received, Expected(c));
  EXPECT_EQ(Calls, CopyCalls(BlocksOf(c.Size)));
}

}  // namespace
}  // namespace copytest
