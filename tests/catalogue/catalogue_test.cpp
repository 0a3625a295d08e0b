/*
 * Checks the 75-character catalogue line and the directory scan that fills the catalogue with such
 * lines. The first tests build their lines from made-up search results and need no disk; the
 * fixture's tests write real files into a scratch directory, scan it and read the global Catalogue
 * back. That state is shared, so the fixture resets it before and after each test. Entries are
 * numbered from 1, and the count is asserted before an entry is looked up.
 */
#include "catalogue/catalogue.h"
#include "support/program_state.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Packs a date as DOS does: years since 1980 from bit 9 up, the month in bits 5 to 8, the day in
// bits 0 to 4, the whole in the upper half of the result. 7 March 1980 gives 0 + 96 + 7 = 103
// there. Seven bits are left for the year, so 2107 is the last one that fits.
std::uint32_t PackedDate(int year, int month, int day) {
  const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  return date << 16 | 0x6000;  // some time of day, which the line ignores
}

platform::FoundEntry Found(std::string name, std::int64_t size, std::uint32_t time) {
  platform::FoundEntry found;
  found.Name = std::move(name);
  // Copied from the stored name, since the argument has already been moved from.
  found.HostName = found.Name;
  found.Attr = platform::kArchive;
  found.Size = size;
  found.Time = time;
  return found;
}

struct LineCase {
  const char* tag;
  const char* name;
  std::int64_t size;
  std::uint32_t time;
  const char* line;  // the 75 characters
};

TEST(MakeCatalogueEntry, LaysOutTheFixedColumns) {
  // Columns 1 to 3 hold the tag, 5 to 16 the name, 18 to 25 the size, 27 to 36 the date and 38 to
  // 75 the description. A scaled size needs one column for its letter, which leaves seven digits:
  // 1024 * 9999999 + 1023 bytes is cut down to 9999999K, and one byte more would need 10000000K,
  // so it becomes 9765M.
  const LineCase cases[] = {
      {"-*-", "REPORT.TXT", 512, PackedDate(1980, 3, 7),
       "-*- REPORT  .TXT      512 07-03-1980 <Description not found>               "},
      {"---", "README", 3, PackedDate(1999, 12, 31),
       "--- README  .           3 31-12-1999 <Description not found>               "},
      {"-*-", "EMPTY.DAT", 0, PackedDate(1980, 1, 1),
       "-*- EMPTY   .DAT        0 01-01-1980 <Description not found>               "},
      {"-*-", "ABCDEFGH.C", 99999999, PackedDate(2107, 10, 15),
       "-*- ABCDEFGH.C   99999999 15-10-2107 <Description not found>               "},
      {"-*-", "MYLONG~1.DOC", 12345, PackedDate(2024, 2, 29),
       "-*- MYLONG~1.DOC    12345 29-02-2024 <Description not found>               "},
      // Nine digits or more are scaled to fit the eight columns.
      {"-*-", "BIG.ISO", 100000000, PackedDate(2001, 5, 9),
       "-*- BIG     .ISO   97656K 09-05-2001 <Description not found>               "},
      {"-*-", "BIG.ISO", 1024LL * 9999999 + 1023, PackedDate(2001, 5, 9),
       "-*- BIG     .ISO 9999999K 09-05-2001 <Description not found>               "},
      {"-*-", "BIG.ISO", 1024LL * 10000000, PackedDate(2001, 5, 9),
       "-*- BIG     .ISO    9765M 09-05-2001 <Description not found>               "},
      {"-*-", "HUGE.IMG", 5LL << 40, PackedDate(2001, 5, 9),
       "-*- HUGE    .IMG 5242880M 09-05-2001 <Description not found>               "},
      {"-*-", "HUGE.IMG", 20LL << 40, PackedDate(2001, 5, 9),
       "-*- HUGE    .IMG   20480G 09-05-2001 <Description not found>               "},
  };
  for (const LineCase& c : cases) {
    const CatalogueEntry line = MakeCatalogueEntry(c.tag, Found(c.name, c.size, c.time));
    EXPECT_EQ(line.Str(), c.line) << c.name << " of " << c.size << " bytes";
    EXPECT_EQ(line.Length(), 75u);
  }
}

// Two is the least width, not a fixed one: 123 must come back whole and not as 23.
TEST(TwoDigits, PadsOneDigitOnly) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(10), "10");
  EXPECT_EQ(TwoDigits(123), "123");
  EXPECT_EQ(TwoDigits(65535), "65535");
}

TEST(CatalogueEntry, TheCopyRunReadsTagAndNameBack) {
  // The name must survive the trip through its fixed columns: REPORT is padded with two blanks
  // before the dot, and the padding has to be gone again in the rebuilt name.
  struct {
    const char* tag;
    const char* name;
    bool tagged;
    const char* rebuilt;
  } cases[] = {
      {"-*-", "REPORT.TXT", true, "REPORT.TXT"},
      {"---", "REPORT.TXT", false, "REPORT.TXT"},
      {"-*-", "README", true, "README."},  // the trailing dot names README
      {"-*-", "A.B", true, "A.B"},
      {"-*-", "ABCDEFGH.XYZ", true, "ABCDEFGH.XYZ"},
      {"-*-", "NEW~12.C", true, "NEW~12.C"},
  };
  for (const auto& c : cases) {
    const CatalogueEntry line = MakeCatalogueEntry(c.tag, Found(c.name, 1, PackedDate(1990, 1, 1)));
    EXPECT_EQ(EntryTagged(line), c.tagged) << c.name;
    EXPECT_EQ(EntryFileName(line), c.rebuilt) << c.name;
  }
  // A line the selector blanked is neither tagged nor named.
  CatalogueEntry blank;
  blank.PadTo(75);
  EXPECT_FALSE(EntryTagged(blank));
}

class ScanSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    dir_ = harness::MakeScratchDir("CT").string();
    // With an empty path the names built below would lie in the root of the file system; a fatal
    // failure here keeps the test body from running.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    ResetProgramState();
  }

  void WriteFile(const std::string& name, std::size_t size) {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out << std::string(size, 'x');
    ASSERT_TRUE(out.good()) << name;
  }
  // Local noon of the given day, which the catalogue shows as that date.
  void SetDate(const std::string& name, int year, int month, int day) {
    // std::tm counts years from 1900 and months from 0, so 7 March 1980 is 80, 2, 7. The -1 leaves
    // it to mktime whether summer time applies.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(utimes((dir_ + "/" + name).c_str(), times), 0);
  }

  std::string dir_;
};

TEST_F(ScanSourcesTest, TagsEveryOrdinaryFileInSearchOrder) {
  WriteFile("REPORT.TXT", 512);
  SetDate("REPORT.TXT", 1980, 3, 7);
  WriteFile("README", 3);
  SetDate("README", 1980, 1, 1);
  WriteFile("EMPTY.DAT", 0);
  WriteFile("LOCKED.TXT", 40);
  ASSERT_EQ(chmod((dir_ + "/LOCKED.TXT").c_str(), 0444), 0);
  WriteFile(".hidden", 7);  // hidden on this host
  // Neither directory may be listed; DIR.EXT shows that having an extension does not make a
  // directory pass for a file.
  ASSERT_EQ(mkdir((dir_ + "/SUBDIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/DIR.EXT").c_str(), 0755), 0);

  ScanSources(dir_ + "/*.*");

  ASSERT_EQ(Catalogue.EntryCount, 4u);
  EXPECT_EQ(Catalogue.TaggedCount, 4);
  EXPECT_EQ(Catalogue.TaggedBytes, 512 + 3 + 0 + 40);
  // Cut off before the date, because EMPTY.DAT and LOCKED.TXT keep the day they were written. The
  // entries come in order of name, not of creation.
  EXPECT_EQ(Catalogue.Entries[1].Copy(1, 26), "-*- EMPTY   .DAT        0 ");
  EXPECT_EQ(Catalogue.Entries[2].Copy(1, 26), "-*- LOCKED  .TXT       40 ");
  EXPECT_EQ(Catalogue.Entries[3].Str(),
            "-*- README  .           3 01-01-1980 <Description not found>               ");
  EXPECT_EQ(Catalogue.Entries[4].Str(),
            "-*- REPORT  .TXT      512 07-03-1980 <Description not found>               ");
  EXPECT_EQ(Catalogue.EntrySizes[4], 512);
}

TEST_F(ScanSourcesTest, PatternsThatFindNothing) {
  WriteFile("A.TXT", 10);
  ASSERT_EQ(mkdir((dir_ + "/SUBDIR").c_str(), 0755), 0);
  // No matching name, a name that is a directory, and a directory that does not exist: each has to
  // end in an empty catalogue.
  for (const std::string& pattern : {dir_ + "/*.DOC", dir_ + "/SUBDIR", dir_ + "/NOSUCH/*.*"}) {
    ResetProgramState();
    ScanSources(pattern);
    EXPECT_EQ(Catalogue.EntryCount, 0u) << pattern;
    EXPECT_EQ(Catalogue.TaggedCount, 0) << pattern;
    EXPECT_EQ(Catalogue.TaggedBytes, 0) << pattern;
  }
}

TEST_F(ScanSourcesTest, OneNamedFileAndARelativePattern) {
  WriteFile("A.TXT", 10);
  WriteFile("B.TXT", 20);
  // The lower-case pattern must find the file, and the entry must carry the name as it stands on
  // the disk.
  ScanSources(dir_ + "/b.txt");
  ASSERT_EQ(Catalogue.EntryCount, 1u);
  EXPECT_EQ(EntryFileName(Catalogue.Entries[1]), "B.TXT");
  EXPECT_EQ(Catalogue.TaggedBytes, 20);

  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ResetProgramState();
  ScanSources("*.TXT");
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked and before TearDown removes the scratch directory.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(Catalogue.EntryCount, 2u);
  EXPECT_EQ(Catalogue.TaggedBytes, 30);
}

TEST_F(ScanSourcesTest, LargeSizesKeepTheirExactValueBesideTheScaledLine) {
  WriteFile("SMALL.TXT", 5);
  const std::string big = dir_ + "/BIG.ISO";
  { std::ofstream create(big); }
  ASSERT_EQ(truncate(big.c_str(), 100000000), 0);  // sparse: takes no room
  ScanSources(dir_ + "/*.*");
  ASSERT_EQ(Catalogue.EntryCount, 2u);
  EXPECT_EQ(Catalogue.Entries[1].Copy(1, 26), "-*- BIG     .ISO   97656K ");
  EXPECT_EQ(Catalogue.EntrySizes[1], 100000000);
  // Read back from the line, 97656K would be 99999744 bytes, 256 too few, so the total has to come
  // from the exact sizes.
  EXPECT_EQ(Catalogue.TaggedBytes, 100000005);
}

TEST_F(ScanSourcesTest, GrowsPastEightHundredEntries) {
  constexpr int kFiles = 1234;
  for (int n = 1; n <= kFiles; ++n) {
    char name[16];
    // The leading zeros make the order by name the order by number, so entry n is file n.
    std::snprintf(name, sizeof name, "F%05d.DAT", n);
    WriteFile(name, static_cast<std::size_t>(n % 7));
  }
  ScanSources(dir_ + "/*.DAT");
  ASSERT_EQ(Catalogue.EntryCount, static_cast<std::uint32_t>(kFiles));
  EXPECT_EQ(Catalogue.TaggedCount, kFiles);
  // The 1234 files make 176 rounds of 21 bytes and then 1 + 2 more, 3699 bytes in all.
  std::int64_t bytes = 0;
  for (int n = 1; n <= kFiles; ++n) {
    bytes += n % 7;
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", n);
    // Entries written before the table grew are still there.
    ASSERT_EQ(EntryFileName(Catalogue.Entries[n]), name);
    ASSERT_EQ(Catalogue.EntrySizes[n], n % 7);
  }
  EXPECT_EQ(Catalogue.TaggedBytes, bytes);

  // The selector's blank page behind the last entry finds room too.
  EnsureCatalogueRoom(kFiles + 39);
  // Slot 0 holds no entry, so the last slot of the blank page, kFiles + 39, exists only from a
  // size of kFiles + 40 on, here 1274.
  ASSERT_GE(Catalogue.Entries.size(), static_cast<std::size_t>(kFiles + 40));
  ASSERT_GE(Catalogue.EntrySizes.size(), static_cast<std::size_t>(kFiles + 40));
  EXPECT_EQ(EntryFileName(Catalogue.Entries[kFiles]), "F01234.DAT");
}

}  // namespace
