/*
 * Runs directory searches over real files, links, a pipe and directories made in the host file
 * system, and checks what comes back as DOS entries. A search starts with FindFirst, and FindNext
 * steps the same record until a nonzero result ends it. The helper class gathers such a run into a
 * map keyed by DOS name, so a test can look entries up by name. A map sorts its keys itself, so
 * the test of the result order goes through the fixture's Found instead.
 */
#include <sys/wait.h>
#include <time.h>

#include <map>

#include "file_fixture.h"

namespace {

using platform::FindFirst;
using platform::FoundEntry;
using platform::SearchRec;

constexpr std::uint8_t kAll = platform::kReadOnly | platform::kHidden | platform::kSysFile |
                              platform::kDirectory | platform::kArchive;

class FindTest : public FileTest {
 protected:
  // Every entry the search finds with a mask, by DOS name.
  std::map<std::string, FoundEntry> Search(const std::string& pattern, std::uint8_t mask) {
    std::map<std::string, FoundEntry> found;
    SearchRec search;
    // Stops at the first nonzero result whatever its cause, so a missing directory (3) and a
    // search without matches (18) both give an empty map.
    for (int r = FindFirst(pattern, mask, search); r == 0; r = platform::FindNext(search))
      found[search.Found.Name] = search.Found;
    return found;
  }
  static std::vector<std::string> Keys(const std::map<std::string, FoundEntry>& found) {
    std::vector<std::string> keys;
    for (const auto& [name, entry] : found) keys.push_back(name);
    return keys;
  }
};

TEST_F(FindTest, AttributesTellFilesDirectoriesHiddenAndSystemEntries) {
  Write("plain.txt", "12345");
  Write(".secret", "s");
  MakeDir("sub");
  MakeDir(".git");
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("plain.txt", Host("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("missing.txt", Host("dangling.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", Host("linkdir").c_str()), 0);

  // Eight entries were made but seven names are expected: the link whose target is missing is not
  // listed, nor are "." and "..".
  auto all = Search("*.*", kAll);
  std::map<std::string, int> attrs;
  for (const auto& [name, entry] : all) attrs[name] = entry.Attr;
  EXPECT_EQ(attrs, (std::map<std::string, int>{{"GIT~1", 16},  // a dot-directory is a plain directory
                                               {"LINK.TXT", 32},
                                               {"LINKDIR", 16},
                                               {"PIPE", 4},
                                               {"PLAIN.TXT", 32},
                                               {"SECRET~1", 32 | 2},
                                               {"SUB", 16}}));
  // Size and attributes come from the link's target: 5 is the length of "12345", while the link's
  // own text "plain.txt" has 9 characters. The host name stays that of the link.
  EXPECT_EQ(all["LINK.TXT"].Size, 5);
  EXPECT_EQ(all["LINK.TXT"].HostName, "link.txt");

  struct MaskCase {
    std::uint8_t mask;
    std::vector<std::string> names;
  };
  // Plain files turn up under every mask, even one without the archive bit. Hidden, system and
  // directory entries need their own bit in the mask: SECRET~1 has 32 | 2, so the archive bit
  // alone does not bring it in.
  const MaskCase cases[] = {
      {platform::kArchive, {"LINK.TXT", "PLAIN.TXT"}},
      {platform::kReadOnly, {"LINK.TXT", "PLAIN.TXT"}},
      {platform::kArchive | platform::kHidden, {"LINK.TXT", "PLAIN.TXT", "SECRET~1"}},
      {platform::kDirectory, {"GIT~1", "LINK.TXT", "LINKDIR", "PLAIN.TXT", "SUB"}},
      {platform::kSysFile, {"LINK.TXT", "PIPE", "PLAIN.TXT"}},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(Keys(Search("*.*", c.mask)), c.names) << "mask " << int(c.mask);
}

TEST_F(FindTest, ReadOnlyMeansTheUserMayNotWrite) {
  Write("locked.txt", "l");
  Write("open.txt", "o");
  ASSERT_EQ(chmod(Host("locked.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Host("open.txt").c_str(), 0666), 0);
  auto check = [this]() {
    auto found = Search("*.TXT", platform::kArchive);
    return std::pair<int, int>{found["LOCKED.TXT"].Attr, found["OPEN.TXT"].Attr};
  };
  // An ordinary user can be checked directly: 33 is archive (32) plus read-only (1). Root needs a
  // child process that gives up its rights.
  if (geteuid() != 0) {
    EXPECT_EQ(check(), (std::pair<int, int>{33, 32}));
    return;
  }
  // Root may write everything; an ordinary user may not write the locked file.
  EXPECT_EQ(check(), (std::pair<int, int>{32, 32}));
  // The child runs as another user, who needs read and search permission on the directory to list
  // it and open files in it.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Exit
    // code 2 tells the parent to skip rather than fail.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    platform::ResetFileServices();
    platform::FileHandle handle;
    int denied = platform::OpenExisting("locked.txt", platform::Access::kReadWrite, handle);
    int allowed = platform::OpenExisting("locked.txt", platform::Access::kReadOnly, handle);
    // _exit ends the child here, so it neither runs the remaining tests nor cleans up the
    // directory the parent still uses. Code 5 is access denied.
    _exit(check() == std::pair<int, int>{33, 32} && denied == 5 && allowed == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "as uid 65534 the read-only bit or the open results were wrong";
}

TEST_F(FindTest, ResultsAreSortedByDosName) {
  for (const char* name : {"zeta.txt", "Alpha.txt", "mid.txt", "beta.txt", "Long name here.txt", "B.TXT"})
    Write(name, "x");
  // Order follows the DOS name, not the host name: "B.TXT" precedes "BETA.TXT" because '.' sorts
  // below 'E', and the long name takes its place by its alias.
  EXPECT_EQ(Found("*.TXT", platform::kArchive),
            (std::vector<std::string>{"ALPHA.TXT", "B.TXT", "BETA.TXT", "LONGNA~1.TXT", "MID.TXT", "ZETA.TXT"}));
}

TEST_F(FindTest, ResultCodes) {
  Write("one.txt", "1");
  MakeDir("Empty Dir");
  struct Case {
    std::string pattern;
    std::uint8_t mask;
    int result;
    std::string name;
  };
  // 18 means the directory was reached but nothing in it fits; 3 means the part before the last
  // backslash is missing or is a file; 15 is a drive that does not exist. The root is found as a
  // directory with an empty name.
  const Case cases[] = {
      {"*.TXT", platform::kArchive, 0, "ONE.TXT"},
      {"one.txt", platform::kArchive, 0, "ONE.TXT"},
      {"ONE.TXT.", platform::kArchive, 0, "ONE.TXT"},
      {"*.DOC", platform::kArchive, 18, ""},
      {"two.txt", platform::kArchive, 18, ""},
      {"EMPTYD~1\\*.*", platform::kArchive, 18, ""},
      {"Empty Dir", platform::kArchive, 18, ""},  // a directory is no file
      {"Empty Dir", platform::kDirectory, 0, "EMPTYD~1"},
      {"missing\\*.*", platform::kArchive, 3, ""},
      {"one.txt\\*.*", platform::kArchive, 3, ""},
      {"D:\\*.*", platform::kArchive, 15, ""},
      {"C:\\", platform::kDirectory, 0, ""},
      {"C:\\", platform::kArchive, 18, ""},
  };
  for (const Case& c : cases) {
    SearchRec search;
    EXPECT_EQ(FindFirst(c.pattern, c.mask, search), c.result) << c.pattern;
    EXPECT_EQ(platform::LastResult(), c.result) << c.pattern;
    if (c.result == 0) {
      EXPECT_EQ(search.Found.Name, c.name) << c.pattern;
    }
  }
  SearchRec search;
  ASSERT_EQ(FindFirst("C:", platform::kDirectory, search), 0);  // the bare drive is a directory
  EXPECT_EQ(search.Found.Attr, platform::kDirectory);
  ASSERT_EQ(FindFirst("*.TXT", platform::kArchive, search), 0);
  EXPECT_EQ(platform::FindNext(search), 18);
  // A search that has run out keeps answering 18 when asked again.
  EXPECT_EQ(platform::FindNext(search), 18);
}

TEST_F(FindTest, TimesArePackedDosDatesOfTheLocalModificationTime) {
  Write("new.txt", "n");
  Write("old.txt", "o");
  tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 25;
  local.tm_sec = 37;
  // Lets mktime decide whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  timespec times[2] = {{0, UTIME_OMIT}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("new.txt").c_str(), times, 0), 0);
  times[1] = {86400 * 365, 0};  // 1971: before DOS time begins
  ASSERT_EQ(utimensat(AT_FDCWD, Host("old.txt").c_str(), times, 0), 0);
  auto found = Search("*.TXT", platform::kArchive);
  // The year counts from 1980, so 2021 is 41, and seconds are stored in steps of two, so 37
  // becomes 18.
  EXPECT_EQ(found["NEW.TXT"].Time, (41u << 9 | 3u << 5 | 7u) << 16 | (14u << 11 | 25u << 5 | 18u));
  // A time before 1980 is raised to the earliest DOS date, 1 January 1980 at midnight: year 0,
  // month 1, day 1.
  EXPECT_EQ(found["OLD.TXT"].Time, (0u << 9 | 1u << 5 | 1u) << 16);
}

TEST_F(FindTest, SizesAreSixtyFourBit) {
  int fd = open(Host("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The size is past 2^32 (4294967296); cut to 32 bits it would read 705032704.
  ASSERT_EQ(ftruncate(fd, 5'000'000'000LL), 0);  // sparse
  close(fd);
  auto found = Search("BIG.BIN", platform::kArchive);
  EXPECT_EQ(found["BIG.BIN"].Size, 5'000'000'000LL);
}

}  // namespace
