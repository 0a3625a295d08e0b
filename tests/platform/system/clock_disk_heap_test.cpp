#include <sys/statvfs.h>
#include <time.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/clock.h"
#include "platform/system/disk_space.h"
#include "platform/system/heap.h"

namespace {

using platform::ClockTime;

TEST(Clock, FakeClockStandsStillUntilMovedAndWrapsAtMidnight) {
  platform::SetFakeClock(ClockTime{23, 59, 59, 95}, 1000);
  ClockTime now = platform::TimeOfDayNow();
  EXPECT_EQ((std::vector<int>{now.Hours, now.Minutes, now.Seconds, now.Hundredths}),
            (std::vector<int>{23, 59, 59, 95}));
  EXPECT_EQ(platform::MonotonicMicros(), 1000u);
  platform::AdvanceFakeClock(70000);
  now = platform::TimeOfDayNow();
  EXPECT_EQ((std::vector<int>{now.Hours, now.Minutes, now.Seconds, now.Hundredths}),
            (std::vector<int>{0, 0, 0, 2}));
  EXPECT_EQ(platform::MonotonicMicros(), 71000u);
  platform::UseRealClock();
}

TEST(Clock, RealTimeOfDayIsTheLocalTime) {
  // Read between two host readings; the second may have turned in between.
  time_t before = time(nullptr);
  ClockTime now = platform::TimeOfDayNow();
  time_t after = time(nullptr);
  auto seconds = [](time_t t) {
    tm local{};
    localtime_r(&t, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  };
  int read = now.Hours * 3600 + now.Minutes * 60 + now.Seconds;
  EXPECT_TRUE(read == seconds(before) || read == seconds(after)) << read;
  EXPECT_LT(now.Hundredths, 100);
  std::uint64_t first = platform::MonotonicMicros();
  EXPECT_GE(platform::MonotonicMicros(), first);
}

TEST(DiskSpace, OnlyTheCurrentDriveAndCExist) {
  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  std::int64_t size = static_cast<std::int64_t>(root.f_blocks) * static_cast<std::int64_t>(root.f_frsize);
  for (int drive : {0, 3}) {
    EXPECT_EQ(platform::DiskSize(drive), size) << drive;
    EXPECT_GE(platform::DiskFree(drive), 0) << drive;
    EXPECT_LE(platform::DiskFree(drive), size) << drive;
  }
  for (int drive : {1, 2, 4, 26}) {
    EXPECT_EQ(platform::DiskSize(drive), -1) << drive;
    EXPECT_EQ(platform::DiskFree(drive), -1) << drive;
  }
  platform::SetFakeDiskSpace(5'000'000'000LL, 123);
  EXPECT_EQ(platform::DiskSize(0), 5'000'000'000LL);
  EXPECT_EQ(platform::DiskFree(3), 123);
  EXPECT_EQ(platform::DiskFree(4), -1);
  platform::UseRealDiskSpace();
  EXPECT_EQ(platform::DiskSize(3), size);
}

// Each block starts on a cache line, where the kernel copies a block into it
// fastest; the sizes taken in turn keep malloc's own 16-byte steps in play.
TEST(Heap, BlocksComeAndGoEachOnACacheLine) {
  std::vector<std::pair<char*, std::size_t>> blocks;
  for (std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{64000}, std::size_t{32768},
                           std::size_t{60800}, std::size_t{24}}) {
    auto* block = static_cast<char*>(platform::GetMem(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << size;
    block[0] = 1;
    block[size - 1] = 2;
    blocks.emplace_back(block, size);
  }
  for (auto [block, size] : blocks) platform::FreeMem(block, size);
}

// A block given back serves the next request of its size, and only that:
// one of another size is a block of its own, both whole at once.
TEST(Heap, TheLastBlockGivenBackServesItsSizeAgain) {
  auto* first = static_cast<char*>(platform::GetMem(64000));
  platform::FreeMem(first, 64000);
  auto* other = static_cast<char*>(platform::GetMem(32768));
  auto* again = static_cast<char*>(platform::GetMem(64000));
  EXPECT_EQ(again, first);
  EXPECT_NE(other, again);
  std::fill(other, other + 32768, 'o');
  std::fill(again, again + 64000, 'a');
  EXPECT_EQ(other[32767], 'o');
  EXPECT_EQ(again[0], 'a');
  platform::FreeMem(other, 32768);
  platform::FreeMem(again, 64000);
}

TEST(HeapDeathTest, ARequestPastTheLimitIsRunTimeError203) {
  EXPECT_EXIT(
      {
        platform::SetHeapLimit(100000);
        platform::GetMem(60800);  // kept, as the catalogue table is
        void* buffer = platform::GetMem(32768);
        platform::FreeMem(buffer, 32768);
        platform::GetMem(64000);  // 60800 + 64000 is past the limit
      },
      ::testing::ExitedWithCode(203), "");
  // Given back, the same blocks fit again.
  platform::SetHeapLimit(100000);
  void* table = platform::GetMem(60800);
  platform::FreeMem(table, 60800);
  void* buffer = platform::GetMem(64000);
  platform::FreeMem(buffer, 64000);
  platform::SetHeapLimit(0);
}

// What the library asks for and does not get: the program's run-time error
// 203 with its report, not an abort. An impossible size, and an ordinary one
// past a limit on the address space.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void AskImpossible() {
  platform::CatchAllocationFailures();
  volatile std::size_t impossible = SIZE_MAX / 4;
  char* never = new char[impossible];
  std::printf("%p\n", static_cast<void*>(never));
}

void AskPastTheAddressSpace() {
  platform::CatchAllocationFailures();
  // The address space in use now and 64 MiB more; the string wants 256.
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::exit(90);
  std::fclose(statm);
  const rlimit limit{static_cast<rlim_t>(pages) * 4096 + (64u << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(91);
  std::string big(256u << 20, 'x');
  std::printf("%c\n", big[12345]);
}
#endif

TEST(HeapDeathTest, AnAllocationTheLibraryCannotMeetIsRunTimeError203) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process itself when an allocation fails";
#else
  EXPECT_EXIT(AskImpossible(), ::testing::ExitedWithCode(203), "^Runtime error 203 at heap\\.\n$");
  EXPECT_EXIT(AskPastTheAddressSpace(), ::testing::ExitedWithCode(203), "^Runtime error 203 at heap\\.\n$");
#endif
}

}  // namespace
