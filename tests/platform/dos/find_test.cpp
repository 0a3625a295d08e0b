#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  EXPECT_EQ(all["LINK.TXT"].Size, 5);
  EXPECT_EQ(all["LINK.TXT"].HostName, "link.txt");

  struct MaskCase {
    std::uint8_t mask;
    std::vector<std::string> names;
  };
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
  if (geteuid() != 0) {
    EXPECT_EQ(check(), (std::pair<int, int>{33, 32}));
    return;
  }
  // Root may write everything; an ordinary user may not write the locked file.
  EXPECT_EQ(check(), (std::pair<int, int>{32, 32}));
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    platform::ResetFileServices();
    platform::FileHandle handle;
    int denied = platform::OpenExisting("locked.txt", platform::Access::kReadWrite, handle);
    int allowed = platform::OpenExisting("locked.txt", platform::Access::kReadOnly, handle);
    _exit(check() == std::pair<int, int>{33, 32} && denied == 5 && allowed == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "as uid 65534 the read-only bit or the open results were wrong";
}

// Sets or clears a file's immutable flag; false where that is not allowed.
bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// An access list in the kernel's own form: user::rw- user:<id>:r-- group::rw-
// mask::rw- other::---, so <id> may not write even in a group that may.
bool SetAccessList(const std::string& path, std::uint32_t namedUser) {
  struct Entry {
    std::uint16_t Tag, Perm;
    std::uint32_t Id;
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
  struct {
    std::uint32_t Version = 2;
    Entry Entries[5];
  } list;
  list.Entries[0] = {0x01, 6, kNoId};
  list.Entries[1] = {0x02, 4, namedUser};
  list.Entries[2] = {0x04, 6, kNoId};
  list.Entries[3] = {0x10, 6, kNoId};
  list.Entries[4] = {0x20, 0, kNoId};
  return setxattr(path.c_str(), "system.posix_acl_access", &list, sizeof list, 0) == 0;
}

// The read-only bit must be the kernel's own answer (faccessat with the
// effective ids) for files of several owners, groups and modes, an immutable
// file and one with an access list, whoever searches: root, root without the
// capability to override, users in and out of a file's group, nobody.
TEST_F(FindTest, TheReadOnlyBitIsTheKernelsAnswerForEveryOwnerGroupAndMode) {
  const bool root = geteuid() == 0;
  struct Owner {
    uid_t Uid;
    gid_t Gid;
  };
  std::vector<Owner> owners = {{geteuid(), getegid()}};
  if (root) owners = {{0, 0}, {1234, 1234}, {1234, 4321}, {4321, 1234}, {65534, 65534}};
  const mode_t modes[] = {0000, 0200, 0020, 0002, 0222, 0444, 0600, 0644,
                          0660, 0606, 0066, 0620, 0602, 0060, 0006, 0777};
  std::vector<std::string> names;
  for (std::size_t o = 0; o < owners.size(); ++o) {
    for (mode_t mode : modes) {
      char name[32];
      std::snprintf(name, sizeof name, "f%zu_%04o", o, static_cast<unsigned>(mode));
      Write(name, "x");
      if (root) {
        ASSERT_EQ(chown(Host(name).c_str(), owners[o].Uid, owners[o].Gid), 0);
      }
      ASSERT_EQ(chmod(Host(name).c_str(), mode), 0);
      names.push_back(name);
    }
  }
  struct ImmutableGuard {
    std::string Path;
    ~ImmutableGuard() {
      if (!Path.empty()) SetImmutable(Path, false);
    }
  } guard;
  if (root) {
    Write("acl.txt", "a");
    ASSERT_EQ(chown(Host("acl.txt").c_str(), 4321, 4321), 0);
    if (SetAccessList(Host("acl.txt"), 1234)) names.push_back("acl.txt");
    Write("locked.txt", "l");
    if (SetImmutable(Host("locked.txt"), true)) {
      guard.Path = Host("locked.txt");
      names.push_back("locked.txt");
    }
  }
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);

  struct Who {
    const char* Label;
    bool Switch;  // take the ids below
    uid_t Uid;
    gid_t Gid;
    std::vector<gid_t> Groups;
    bool DropOverride;
  };
  std::vector<Who> searchers = {{"the test's own user", false, 0, 0, {}, false}};
  if (root) {
    searchers = {{"root", false, 0, 0, {}, false},
                 {"root without the override capability", false, 0, 0, {}, true},
                 {"1234 in group 4321", true, 1234, 1234, {4321}, false},
                 {"1234 alone", true, 1234, 5555, {}, false},
                 {"4321", true, 4321, 4321, {}, false},
                 {"nobody", true, 65534, 65534, {}, false}};
  }
  for (const Who& who : searchers) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      if (who.Switch && (setgroups(who.Groups.size(), who.Groups.data()) != 0 || setgid(who.Gid) != 0 ||
                         setuid(who.Uid) != 0))
        _exit(2);
      if (who.DropOverride) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, caps) != 0) _exit(2);
        caps[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        if (syscall(SYS_capset, &header, caps) != 0) _exit(2);
      }
      platform::ResetFileServices();
      auto found = Search("*.*", platform::kArchive | platform::kHidden);
      std::string wrong;
      for (const std::string& name : names) {
        std::string dos;
        for (char c : name) dos += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto entry = found.find(dos);
        bool kernel = faccessat(AT_FDCWD, Host(name).c_str(), W_OK, AT_EACCESS) != 0;
        if (entry == found.end())
          wrong += name + " (not found) ";
        else if (((entry->second.Attr & platform::kReadOnly) != 0) != kernel)
          wrong += name + (kernel ? " (kernel: read-only) " : " (kernel: writable) ");
      }
      if (write(report[1], wrong.data(), wrong.size()) != static_cast<ssize_t>(wrong.size())) _exit(3);
      _exit(0);
    }
    close(report[1]);
    std::string wrong;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0)
      wrong.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << who.Label;
    if (WEXITSTATUS(status) == 2) {
      ADD_FAILURE() << "could not search as " << who.Label;
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << who.Label;
    EXPECT_EQ(wrong, "") << "searching as " << who.Label;
  }
}

TEST_F(FindTest, ResultsAreSortedByDosName) {
  for (const char* name : {"zeta.txt", "Alpha.txt", "mid.txt", "beta.txt", "Long name here.txt", "B.TXT"})
    Write(name, "x");
  EXPECT_EQ(
      Found("*.TXT", platform::kArchive),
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
  local.tm_isdst = -1;
  timespec times[2] = {{0, UTIME_OMIT}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("new.txt").c_str(), times, 0), 0);
  times[1] = {86400 * 365, 0};  // 1971: before DOS time begins
  ASSERT_EQ(utimensat(AT_FDCWD, Host("old.txt").c_str(), times, 0), 0);
  auto found = Search("*.TXT", platform::kArchive);
  EXPECT_EQ(found["NEW.TXT"].Time, (41u << 9 | 3u << 5 | 7u) << 16 | (14u << 11 | 25u << 5 | 18u));
  EXPECT_EQ(found["OLD.TXT"].Time, (0u << 9 | 1u << 5 | 1u) << 16);
}

TEST_F(FindTest, SizesAreSixtyFourBit) {
  int fd = open(Host("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 5'000'000'000LL), 0);  // sparse
  close(fd);
  auto found = Search("BIG.BIN", platform::kArchive);
  EXPECT_EQ(found["BIG.BIN"].Size, 5'000'000'000LL);
}

// A directory large enough for its entries to be looked at by several
// threads, while it is read and from a listing kept: every entry gets its own
// size, time and attributes, in DOS-name order, and what cannot be seen or is
// not wanted stays out. Names equal but for case are aliased, so the look
// that runs while the directory is read leaves them to the search itself
// when the pattern matches their aliases alone.
TEST_F(FindTest, ALargeDirectoryGivesEveryEntryItsOwnSizeTimeAndAttributes) {
  constexpr int kFiles = 6000;
  tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 10;
  local.tm_isdst = -1;
  const time_t base = mktime(&local);
  // Entry i: size i * 1000 + 7 (its twin in upper case 1 more), modified
  // 2 * i seconds after 10:00; every tenth one hidden.
  auto make = [&](const char* name, int i, int extra) {
    const int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(ftruncate(fd, i * 1000 + 7 + extra), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {base + 2 * i, 0}};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  };
  int twins = 0;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 10 == 3 ? ".h%05d" : "f%05d.dat", i);
    make(name, i, 0);
    if (i % 100 == 50) {
      std::snprintf(name, sizeof name, "F%05d.DAT", i);
      make(name, i, 1);
      ++twins;
    }
  }
  MakeDir("sub");
  ASSERT_EQ(symlink("missing", Host("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  // A directory last changed long ago: its listing, once read, is kept.
  const timespec past[2] = {{base, 0}, {base, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), past, 0), 0);

  auto check = [&](const std::string& pattern, std::uint8_t mask, int expected) {
    SCOPED_TRACE(pattern);
    SearchRec search;
    std::string last;
    int found = 0;
    for (int r = FindFirst(pattern, mask, search); r == 0; r = platform::FindNext(search)) {
      const FoundEntry& e = search.Found;
      EXPECT_LT(last, e.Name) << "out of DOS-name order";
      last = e.Name;
      ++found;
      const bool hidden = e.HostName[0] == '.';
      const bool twin = e.HostName[0] == 'F';
      const int i = std::atoi(e.HostName.c_str() + (hidden ? 2 : 1));
      EXPECT_EQ(hidden, i % 10 == 3) << e.HostName;
      EXPECT_EQ(e.Attr, platform::kArchive | (hidden ? platform::kHidden : 0)) << e.HostName;
      // A name that needs no alias is its host name in upper case; an alias
      // keeps the host name's first letters.
      std::string upper = e.HostName;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (hidden || i % 100 == 50) {
        EXPECT_EQ(e.Name.substr(0, 5), upper.substr(hidden ? 1 : 0, 5)) << e.HostName;
      } else {
        EXPECT_EQ(e.Name, upper);
      }
      EXPECT_EQ(e.Size, i * 1000 + 7 + (twin ? 1 : 0)) << e.HostName;
      const int seconds = 2 * i;
      const std::uint32_t clock = static_cast<std::uint32_t>(10 + seconds / 3600) << 11 |
                                  static_cast<std::uint32_t>(seconds / 60 % 60) << 5 |
                                  static_cast<std::uint32_t>(seconds % 60 / 2);
      EXPECT_EQ(e.Time, (41u << 9 | 3u << 5 | 7u) << 16 | clock) << e.HostName;
    }
    EXPECT_EQ(found, expected);
  };
  const std::uint8_t mask = platform::kArchive | platform::kHidden;
  check("*.*", mask, kFiles + twins);  // read afresh
  check("*.*", mask, kFiles + twins);  // from the listing kept
  // Aliases alone have a "~" there: the twins' (F00050~1.DAT, whose host
  // names do not match, so the search looks at them after the listing is
  // read) among the hidden files' (H00003~1, looked at while it is read).
  platform::ResetFileServices();
  check("??????~?.*", mask, 2 * twins + kFiles / 10);
}

}  // namespace
