#include <algorithm>
#include <cerrno>
#include <string>

#include "file_fixture.h"
#include "support/deep_tree.h"

namespace {

using platform::ExpandPath;
using platform::WildcardMatch;

class ExpandPathTest : public FileTest {};

// The first bytes of the file a DOS path opens, or "<no open>".
std::string Content(std::string_view path) {
  platform::FileHandle handle;
  if (platform::OpenExisting(path, platform::Access::kReadOnly, handle) != 0) return "<no open>";
  char buffer[16];
  std::size_t got = 0;
  platform::BlockRead(handle, buffer, sizeof buffer, got);
  platform::CloseFile(handle);
  return std::string(buffer, got);
}

// The working directory is read once and kept, and read again after a reset
// of the file services and at every directory search: a test that changes
// directory is seen then.
TEST_F(ExpandPathTest, TheWorkingDirectoryIsReadAgainAfterAResetAndAtASearch) {
  MakeDir("one");
  MakeDir("two");
  Write("one/x.txt", "in one");
  Write("two/x.txt", "in two");
  std::string host;
  for (const char* dir : {"one", "two", "one"}) {
    ASSERT_EQ(chdir(Host(dir).c_str()), 0);
    platform::ResetFileServices();
    EXPECT_EQ(ExpandPath("x.txt"), Dos(dir) + "\\X.TXT");
    EXPECT_EQ(ExpandPath(".\\x.txt"), Dos(dir) + "\\X.TXT");
    ASSERT_EQ(platform::ResolveHostPath("X.TXT", host), 0);
    EXPECT_EQ(host, Host(std::string(dir) + "/x.txt"));
    EXPECT_EQ(Content("x.txt"), std::string("in ") + dir);
  }
  // Without a reset, the next search reads it again.
  for (const char* dir : {"two", "one"}) {
    ASSERT_EQ(chdir(Host(dir).c_str()), 0);
    platform::SearchRec search;
    ASSERT_EQ(platform::FindFirst("*.TXT", platform::kArchive, search), 0) << dir;
    EXPECT_EQ(ExpandPath("x.txt"), Dos(dir) + "\\X.TXT");
    EXPECT_EQ(ExpandPath("..\\x.txt"), Dos() + "\\X.TXT");
    EXPECT_EQ(ExpandPath(".\\x.txt"), Dos(dir) + "\\X.TXT");
    EXPECT_EQ(Content("X.TXT"), std::string("in ") + dir);
  }
}

struct ExpandCase {
  const char* path;
  const char* expected;  // "@" stands for the working directory in DOS form
};

TEST_F(ExpandPathTest, GivesFullUpperCasePaths) {
  MakeDir("My Docs");
  ASSERT_EQ(chdir(Host("My Docs").c_str()), 0);
  platform::ResetFileServices();
  std::string cwd = Dos("My Docs");
  std::string parent = Dos();
  const ExpandCase cases[] = {
      {"a.txt", "@\\A.TXT"},
      {"sub\\..\\b.txt", "@\\B.TXT"},
      {"./sub/./c.txt", "@\\SUB\\C.TXT"},
      {"..\\x.dat", "#\\X.DAT"},
      {"", "@"},
      {".", "@"},
      {"c:", "@"},
      {"C:notes", "@\\NOTES"},
      {"*.txt", "@\\*.TXT"},
      {"/tmp//x///y", "C:\\TMP\\X\\Y"},
      {"C:\\a\\.\\b", "C:\\A\\B"},
      {"C:/a/b/../*.*", "C:\\A\\*.*"},
      {"\\..\\..\\a", "C:\\A"},
      {"C:\\..", "C:\\"},
      {"C:\\", "C:\\"},
      {"\\", "C:\\"},
      {"/", "C:\\"},
      {"C:\\WORK\\", "C:\\WORK\\"},
      {"C:\\work\\sub\\..\\", "C:\\WORK\\"},
      {"README.", "@\\README"},
      {"README.TXT   ", "@\\README.TXT"},
      {"C:\\DIR.\\X", "C:\\DIR.\\X"},  // only the last component loses its dot
      {"README.\\.", "@\\README"},     // last once "." and ".." are resolved
      {"DIR. \\x\\..", "@\\DIR"},
      {"DIR.\\ .", "@\\DIR"},
      {"DIR.\\x\\..\\", "@\\DIR.\\"},
      {"*.", "@\\*"},
      {"D:", "D:\\"},
      {"d:foo\\bar", "D:\\FOO\\BAR"},
      {"Z:\\Deep\\..\\Name.Ext", "Z:\\NAME.EXT"},
      {"/work/My Long Report.docx", "C:\\WORK\\MY LONG REPORT.DOCX"},
  };
  // Again, each after the others: a directory expanded before gives no
  // other answer for the next name in it.
  for (int round = 0; round < 2; ++round) {
    for (const ExpandCase& c : cases) {
      std::string expected = c.expected;
      if (expected[0] == '@') expected = cwd + expected.substr(1);
      if (expected[0] == '#') expected = parent + expected.substr(1);
      EXPECT_EQ(ExpandPath(c.path), expected) << "path: \"" << c.path << "\"";
    }
  }
}

// A working directory whose path cannot be had is never taken for the root:
// names relative to it expand relative to it ("C:." is the current directory
// of C:), and they name the same thing when they are given back.
const ExpandCase kRelativeCases[] = {
    {"copy.txt", "C:.\\COPY.TXT"},
    {"*.*", "C:.\\*.*"},
    {".", "C:."},
    {"", "C:."},
    {".\\", "C:.\\"},
    {"out\\", "C:.\\OUT\\"},
    {"C:x\\y", "C:.\\X\\Y"},
    {"..\\up.txt", "C:..\\UP.TXT"},
    {"a\\..\\..\\..\\b", "C:..\\..\\B"},
    {"C:.\\A.TXT", "C:.\\A.TXT"},
    {"C:..\\..\\B", "C:..\\..\\B"},
    {"/tmp/x", "C:\\TMP\\X"},
};

// Removed while we are in it: relative names find nothing and lead nowhere,
// absolute names work as ever.
TEST_F(ExpandPathTest, AWorkingDirectoryThatIsGoneHasNothingInIt) {
  Write("x.txt", "outside");
  MakeDir("gone");
  ASSERT_EQ(chdir(Host("gone").c_str()), 0);
  ASSERT_EQ(rmdir(Host("gone").c_str()), 0);
  platform::ResetFileServices();
  for (const ExpandCase& c : kRelativeCases) EXPECT_EQ(ExpandPath(c.path), c.expected) << c.path;
  std::string host;
  for (const char* path : {"copy.txt", "C:.\\COPY.TXT", "..\\x.txt", "sub\\y.txt", "."}) {
    EXPECT_EQ(platform::ResolveHostPath(path, host), platform::kPathNotFound) << path << " -> " << host;
  }
  platform::SearchRec search;
  EXPECT_EQ(platform::FindFirst("*.*", platform::kArchive | platform::kDirectory, search),
            platform::kPathNotFound);
  EXPECT_EQ(platform::FindFirst("C:.", platform::kDirectory, search), platform::kPathNotFound);
  platform::FileProbe probe;
  platform::ProbeFile("..\\x.txt", probe);
  EXPECT_FALSE(probe.Exists);
  // Only once the name is known to lead nowhere is a create tried.
  ASSERT_EQ(platform::ResolveHostPath("copy.txt", host), platform::kPathNotFound);
  platform::FileHandle handle;
  EXPECT_EQ(platform::CreateFile("copy.txt", handle), platform::kPathNotFound);
  ASSERT_EQ(platform::OpenExisting(Host("x.txt"), platform::Access::kReadOnly, handle), 0);
  EXPECT_EQ(platform::CloseFile(handle), 0);
}

// Past PATH_MAX the working directory has no path the host hands out; names
// relative to it are reached through the process's own working directory.
TEST_F(ExpandPathTest, AWorkingDirectoryPastPathMaxIsReachedThroughTheProcess) {
  const harness::DeepChain chain = harness::LongerThanPathMax(Host("deep"));
  // Deeper than a path-wise removal at the end can reach.
  struct Removal {
    std::string Path;
    ~Removal() { harness::RemoveTree(Path); }
  } removal{Host("deep")};
  ASSERT_TRUE(harness::MakeChain(chain));
  ASSERT_TRUE(harness::WriteInChain(chain, "inner.txt", "deep inside"));
  harness::DeepChain parent = chain;
  parent.Levels -= 1;
  ASSERT_TRUE(harness::WriteInChain(parent, "up.txt", "one up"));
  const int fd = harness::OpenChain(chain);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchdir(fd), 0);
  close(fd);
  platform::ResetFileServices();
  for (const ExpandCase& c : kRelativeCases) EXPECT_EQ(ExpandPath(c.path), c.expected) << c.path;

  EXPECT_EQ(Content("inner.txt"), "deep inside");
  EXPECT_EQ(Content(ExpandPath("inner.txt")), "deep inside");
  EXPECT_EQ(Content("..\\UP.TXT"), "one up");
  EXPECT_EQ(Found("*.*", platform::kArchive), std::vector<std::string>{"INNER.TXT"});
  EXPECT_EQ(Found("C:..\\*.*", platform::kArchive), std::vector<std::string>{"UP.TXT"});
  platform::SearchRec search;
  ASSERT_EQ(platform::FindFirst("C:.", platform::kDirectory, search), 0);
  EXPECT_EQ(search.Found.Attr, platform::kDirectory);

  // Only once the name is known to land here is anything written.
  std::string host;
  ASSERT_EQ(platform::ResolveHostPath("copy.txt", host), 0);
  ASSERT_EQ(host.substr(0, 2), "./");
  platform::FileHandle handle;
  ASSERT_EQ(platform::CreateFile("copy.txt", handle), 0);
  ASSERT_EQ(platform::CloseFile(handle), 0);
  EXPECT_EQ(harness::ReadInChain(chain, "copy.txt"), "");
  EXPECT_EQ(Found("*.*", platform::kArchive), (std::vector<std::string>{"COPY.TXT", "INNER.TXT"}));
}

TEST(WildcardMatch, FollowsTheFixedFieldsOfNameAndExtension) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", "NOTES.TXT", true},
      {"*.*", "MYLONG~1.DOC", true},
      {"*", "README", true},
      {"*", "NOTES.TXT", false},  // `*` alone wants no extension
      {"*.TXT", "NOTES.TXT", true},
      {"*.TXT", "NOTES.TX", false},
      {"*.txt", "notes.TXT", true},   // case does not count
      {"A*B.TXT", "AXYZ.TXT", true},  // what follows `*` in its field is ignored
      {"A*B.TXT", "A.TXT", true},
      {"A*.TXT", "B.TXT", false},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},
      {"A?.TXT", "A.TXT", true},  // `?` also matches the end of the field
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"NOTES.T?", "NOTES.T", true},
      {"NOTES.T?", "NOTES.TX", true},
      {"NOTES.T?", "NOTES.TXT", false},
      {"NOTES.???", "NOTES", true},
      {"README", "README", true},
      {"README", "README.TXT", false},
      {"READMEXYZW", "README", false},
      {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // past 8 characters nothing counts
      {"NOTES.TXTX", "NOTES.TXT", true},
      {"*.D*", "REPORT.DOC", true},
      {"*.D*", "REPORT", false},
      {"R*.*", "MYLONG~1.DOC", false},
      {"MYLONG~?.DOC", "MYLONG~1.DOC", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// Each of the 11 field positions counts: a name that differs from a pattern
// of fixed characters in any one of them does not match, and matches again
// once that position of the pattern is a `?`. A name one character longer
// than the pattern's field does not match either.
TEST(WildcardMatch, EveryFixedPositionOfBothFieldsCounts) {
  struct Case {
    const char* pattern;
    std::size_t base;  // characters in the name field; the rest after the dot
  };
  const Case cases[] = {{"ABCDEFGH.IJK", 8}, {"ABCDEFG.HI", 7}, {"ABC.D", 3}, {"A.BC", 1}, {"ABCDEFGH", 8}};
  for (const Case& c : cases) {
    const std::string pattern = c.pattern;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
      if (pattern[at] == '.') continue;
      std::string name = pattern, wider = pattern;
      name[at] = 'Z';
      wider[at] = '?';
      EXPECT_FALSE(WildcardMatch(pattern, name)) << pattern << " vs " << name;
      EXPECT_TRUE(WildcardMatch(wider, name)) << wider << " vs " << name;
    }
    const std::string base = pattern.substr(0, c.base);
    const std::string ext = pattern.substr(std::min(pattern.size(), c.base + 1));
    if (base.size() < 8) {
      EXPECT_FALSE(WildcardMatch(pattern, base + "Z." + ext)) << pattern << " vs a longer name";
    }
    if (ext.size() < 3) {
      EXPECT_FALSE(WildcardMatch(pattern, base + "." + ext + "Z")) << pattern << " vs a longer extension";
    }
  }
}

TEST(DosErrorFromErrno, MapsHostErrorsToDosCodes) {
  struct Case {
    int error;
    bool writing;
    int code;
  };
  const Case cases[] = {
      {0, false, 0},      {ENOENT, false, 2}, {ENOTDIR, false, 3}, {EMFILE, false, 4},  {ENFILE, false, 4},
      {EACCES, false, 5}, {EPERM, true, 5},   {EROFS, true, 5},    {EISDIR, true, 5},   {ETXTBSY, true, 5},
      {EIO, false, 100},  {EIO, true, 101},   {ENOSPC, true, 101}, {EDQUOT, true, 101}, {EFBIG, true, 101},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::DosErrorFromErrno(c.error, c.writing), c.code) << "errno " << c.error;
}

}  // namespace
