#include <functional>
#include <utility>

#include "file_fixture.h"

namespace {

using platform::FileHandle;
using platform::kArchive;
using platform::kDirectory;
using platform::kHidden;

class DosNamesTest : public FileTest {
 protected:
  // Host name -> DOS name as the search gives them out.
  std::vector<std::pair<std::string, std::string>> Listing(const std::string& pattern = "*.*") {
    std::vector<std::pair<std::string, std::string>> pairs;
    platform::SearchRec search;
    for (int r = platform::FindFirst(pattern, kArchive | kHidden | kDirectory, search); r == 0;
         r = platform::FindNext(search))
      pairs.emplace_back(search.Found.HostName, search.Found.Name);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(DosNamesTest, ValidShortNamesAreSeenInUpperCaseAndOthersGetAliases) {
  for (const char* name : {"notes.txt", "README", "My Long Report.docx", "a.b.c", "with space.txt",
                           "r\xc3\xa9sum\xc3\xa9.txt", ".profile", ".config.json", "trailing.", "ok~1.x",
                           "Data.txt", "DATA.TXT", "toolongname.txt", "short.html"})
    Write(name, "x");
  EXPECT_EQ(Listing(), (Pairs{
                           {".config.json", "CONFIG~1.JSO"},
                           {".profile", "PROFIL~1"},
                           {"DATA.TXT", "DATA~1.TXT"},  // equal but for case: both aliased
                           {"Data.txt", "DATA~2.TXT"},
                           {"My Long Report.docx", "MYLONG~1.DOC"},
                           {"README", "README"},
                           {"a.b.c", "AB~1.C"},
                           {"notes.txt", "NOTES.TXT"},
                           {"ok~1.x", "OK~1.X"},
                           {"r\xc3\xa9sum\xc3\xa9.txt", "RSUM~1.TXT"},
                           {"short.html", "SHORT~1.HTM"},
                           {"toolongname.txt", "TOOLON~1.TXT"},
                           {"trailing.", "TRAILI~1"},
                           {"with space.txt", "WITHSP~1.TXT"},
                       }));
}

TEST_F(DosNamesTest, AliasesNeverTakeARealNameAndShortenTheBaseAsTheNumberGrows) {
  Write("MYLONG~1.DOC", "real");
  Write("mylong~2.doc", "real too");
  for (int i = 1; i <= 12; ++i) Write("My Long Report " + std::to_string(100 + i) + ".docx", "x");
  Pairs pairs = Listing();
  std::vector<std::string> dos;
  for (const auto& [host, name] : pairs) dos.push_back(name);
  std::sort(dos.begin(), dos.end());
  EXPECT_EQ(dos, (std::vector<std::string>{"MYLONG~1.DOC", "MYLONG~2.DOC", "MYLONG~3.DOC", "MYLONG~4.DOC",
                                           "MYLONG~5.DOC", "MYLONG~6.DOC", "MYLONG~7.DOC", "MYLONG~8.DOC",
                                           "MYLONG~9.DOC", "MYLON~10.DOC", "MYLON~11.DOC", "MYLON~12.DOC",
                                           "MYLON~13.DOC", "MYLON~14.DOC"}));
  // Numbered in host-name order.
  ASSERT_EQ(pairs.size(), 14u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"My Long Report 101.docx", "MYLONG~3.DOC"}));
  EXPECT_EQ(pairs[12], (std::pair<std::string, std::string>{"My Long Report 112.docx", "MYLON~14.DOC"}));
}

TEST_F(DosNamesTest, AliasesDependOnTheDirectoryContentAlone) {
  const std::vector<std::string> names = {"Zeta file.txt", "alpha file.txt", "Alpha File.txt", "Beta.text",
                                          "beta.texts"};
  MakeDir("one");
  MakeDir("two");
  for (const std::string& name : names) Write("one/" + name, "1");
  for (auto it = names.rbegin(); it != names.rend(); ++it) Write("two/" + *it, "2");
  Pairs one = Listing("one\\*.*");
  platform::ResetFileServices();
  Pairs two = Listing("two\\*.*");
  EXPECT_EQ(one, two);
  EXPECT_EQ(one.size(), names.size());
  // The same content read again, after other files came and went, names alike.
  Write("one/Alpha File 0.txt", "e");
  EXPECT_NE(Listing("one\\*.*"), one);
  ASSERT_EQ(unlink(Host("one/Alpha File 0.txt").c_str()), 0);
  EXPECT_EQ(Listing("one\\*.*"), one);
}

TEST_F(DosNamesTest, LookupsIgnoreCaseAndAcceptAliasesAndHostNames) {
  Write("My Long Report.docx", "report");
  Write("notes.txt", "notes");
  MakeDir("Sub Dir");
  Write("Sub Dir/Inner.txt", "inner");
  struct Case {
    std::string path;
    std::string content;
  };
  const Case cases[] = {
      {"MYLONG~1.DOC", "report"},
      {"mylong~1.doc", "report"},
      {"My Long Report.docx", "report"},
      {"my long report.DOCX", "report"},
      {"NOTES.TXT", "notes"},
      {"Notes.Txt", "notes"},
      {Dos("notes.txt"), "notes"},
      {"SUBDIR~1\\INNER.TXT", "inner"},
      {"Sub Dir/Inner.txt", "inner"},
      {Dos("Sub Dir/inner.txt"), "inner"},
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(platform::ResolveHostPath(c.path, host), 0) << c.path;
    EXPECT_EQ(Read(host), c.content) << c.path << " -> " << host;
  }
  std::string host;
  EXPECT_EQ(platform::ResolveHostPath("NOSUCH~1\\X.TXT", host), platform::kPathNotFound);
  EXPECT_EQ(platform::ResolveHostPath("notes.txt\\X.TXT", host), platform::kPathNotFound);
  EXPECT_EQ(platform::ResolveHostPath("E:\\X.TXT", host), platform::kInvalidDrive);
  EXPECT_EQ(platform::LastResult(), platform::kInvalidDrive);
}

TEST_F(DosNamesTest, AnExactHostNameWinsOverOneEqualButForCase) {
  Write("readme", "lower");
  Write("README", "upper");
  std::string host;
  ASSERT_EQ(platform::ResolveHostPath("readme", host), 0);
  EXPECT_EQ(Read(host), "lower");
  ASSERT_EQ(platform::ResolveHostPath("README", host), 0);
  EXPECT_EQ(Read(host), "upper");
  EXPECT_EQ(Found("README*", kArchive), (std::vector<std::string>{"README~1", "README~2"}));
}

// Copies as the program makes them: each name the search gave out, put after
// a destination directory, created there and filled.
class NameMemoryTest : public DosNamesTest {
 protected:
  void CopyAll(const std::string& source, const std::string& dest) {
    platform::SearchRec search;
    for (int r = platform::FindFirst(source + "\\*.*", kArchive, search); r == 0;
         r = platform::FindNext(search)) {
      std::string from = platform::ExpandPath(source) + "\\" + search.Found.Name;
      std::string to = platform::ExpandPath(dest) + "\\" + search.Found.Name;
      platform::FileHandle in, out;
      ASSERT_EQ(platform::OpenExisting(from, platform::Access::kReadOnly, in), 0) << from;
      ASSERT_EQ(platform::CreateFile(to, out), 0) << to;
      char buffer[256];
      std::size_t got = 0, put = 0;
      ASSERT_EQ(platform::BlockRead(in, buffer, sizeof buffer, got), 0);
      ASSERT_EQ(platform::BlockWrite(out, buffer, got, put), 0);
      ASSERT_EQ(put, got);
      ASSERT_EQ(platform::CloseFile(in), 0);
      ASSERT_EQ(platform::CloseFile(out), 0);
    }
  }
};

TEST_F(NameMemoryTest, CopiesKeepTheirHostNames) {
  MakeDir("src");
  MakeDir("backup");
  const std::vector<std::string> names = {"My Long Report.docx", "README", "a.b.c", "notes.txt"};
  for (const std::string& name : names) Write("src/" + name, "content of " + name);
  CopyAll("src", "backup");
  EXPECT_EQ(HostNames("backup"), names);
  for (const std::string& name : names) EXPECT_EQ(Read(Host("backup/" + name)), "content of " + name);
  // The copies are seen under the same DOS names as their sources.
  EXPECT_EQ(Found("backup\\*.*", kArchive), Found("src\\*.*", kArchive));
}

// Each search's names stand for its own host files, whether they are the
// first the memory holds (found by halving), a few new ones given out after
// them (looked through), or many given out again for other host names and
// anew (put in a table): a file created by a DOS name gets the host name the
// last search gave out for it.
TEST_F(NameMemoryTest, EverySearchsNamesNameItsOwnHostFiles) {
  for (const char* dir : {"src", "other", "lone", "backup", "again", "third", "shuffled"}) MakeDir(dir);
  std::vector<std::string> first, second;
  for (int i = 0; i < 60; ++i) {
    first.push_back("Report number " + std::to_string(100 + i) + ".text");
    second.push_back("report NUMBER " + std::to_string(100 + i) + ".text");
    Write("src/" + first.back(), "first " + std::to_string(i));
    Write("other/" + second.back(), "second " + std::to_string(i));
  }
  for (int i = 0; i < 40; ++i) {
    second.push_back("Summary " + std::to_string(100 + i) + ".text");
    Write("other/" + second.back(), "summary " + std::to_string(i));
  }
  Write("lone/Lone file.text", "lone");
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  auto create = [](const std::string& path) {
    platform::FileHandle out;
    ASSERT_EQ(platform::CreateFile(path, out), 0) << path;
    ASSERT_EQ(platform::CloseFile(out), 0);
  };
  // The names of one search, asked for out of the order given.
  const std::vector<std::string> dos = Found("src\\*.*", kArchive);
  ASSERT_EQ(dos.size(), first.size());
  for (std::size_t i = 0; i < dos.size(); ++i) create("shuffled\\" + dos[i * 7 % dos.size()]);
  EXPECT_EQ(HostNames("shuffled"), first);
  CopyAll("src", "backup");
  EXPECT_EQ(HostNames("backup"), first);
  // One new name given out by a search of one file, asked for apart from
  // the names around it.
  platform::SearchRec one;
  ASSERT_EQ(platform::FindFirst("lone\\LONEFI~1.TEX", kArchive, one), 0);
  create("lone\\" + dos[30]);
  create("backup\\LONEFI~1.TEX");
  EXPECT_TRUE(std::filesystem::exists(Host("backup/Lone file.text")));
  // The same DOS names given out for other host names, and many new ones,
  // asked for out of order and in order.
  const std::vector<std::string> others = Found("other\\*.*", kArchive);
  ASSERT_EQ(others.size(), second.size());
  MakeDir("mixed");
  for (std::size_t i = 0; i < others.size(); ++i) create("mixed\\" + others[i * 7 % others.size()]);
  EXPECT_EQ(HostNames("mixed"), second);
  CopyAll("other", "again");
  EXPECT_EQ(HostNames("again"), second);
  CopyAll("src", "third");
  EXPECT_EQ(HostNames("third"), first);
  EXPECT_EQ(Read(Host("third/" + first[59])), Read(Host("src/" + first[59])));
}

// Without an exact name for it, a remembered name finds its host name in
// another case (a copy run names each destination exactly; see below).
TEST_F(NameMemoryTest, ARememberedNameFindsItsHostNameInAnotherCase) {
  MakeDir("src");
  MakeDir("backup");
  Write("src/notes.txt", "new");
  Write("backup/NOTES.txt", "old");
  CopyAll("src", "backup");
  EXPECT_EQ(HostNames("backup"), std::vector<std::string>{"NOTES.txt"});
  EXPECT_EQ(Read(Host("backup/NOTES.txt")), "new");
}

// A path named exactly stands for that host entry alone: an entry whose name
// differs only in case is not seen, not written and not read back. Another
// path named exactly, or none, gives the first one back to the DOS rules.
TEST_F(NameMemoryTest, APathNamedExactlyIsThatHostEntryAlone) {
  MakeDir("backup");
  Write("backup/Notes.TXT", "old notes");
  const std::string dest = Dos("backup") + "\\NOTES.TXT";
  platform::NameExactly(dest, "notes.txt");
  platform::FileProbe probe;
  EXPECT_EQ(platform::ProbeFile(dest, probe), platform::kFileNotFound);
  EXPECT_FALSE(probe.Exists);
  EXPECT_FALSE(platform::SameHostFile(dest, "backup\\Notes.TXT"));
  FileHandle out;
  ASSERT_EQ(platform::CreateFile(dest, out), 0);
  std::size_t put = 0;
  ASSERT_EQ(platform::BlockWrite(out, "new", 3, put), 0);
  ASSERT_EQ(platform::CloseFile(out), 0);
  EXPECT_EQ(HostNames("backup"), (std::vector<std::string>{"Notes.TXT", "notes.txt"}));
  EXPECT_EQ(Read(Host("backup/Notes.TXT")), "old notes");
  FileHandle in;
  ASSERT_EQ(platform::OpenExisting(dest, platform::Access::kReadOnly, in), 0);
  char buffer[16];
  std::size_t got = 0;
  ASSERT_EQ(platform::BlockRead(in, buffer, sizeof buffer, got), 0);
  ASSERT_EQ(platform::CloseFile(in), 0);
  EXPECT_EQ(std::string(buffer, got), "new");
  ASSERT_EQ(platform::ProbeFile(dest, probe), 0);
  EXPECT_EQ(probe.HostName, "notes.txt");
  EXPECT_EQ(probe.Size, 3);
  // A missing directory on the path is a missing path, as for any name.
  platform::NameExactly("nodir\\NOTES.TXT", "notes.txt");
  EXPECT_EQ(platform::OpenExisting("nodir\\NOTES.TXT", platform::Access::kReadOnly, in),
            platform::kPathNotFound);
  EXPECT_EQ(platform::CreateFile("nodir\\NOTES.TXT", out), platform::kPathNotFound);

  std::string host;
  ASSERT_EQ(platform::ResolveHostPath(dest, host), 0);
  EXPECT_EQ(host, Host("backup/Notes.TXT")) << "the DOS rules take the smallest host name of the form";
}

// The copy run's own steps for one file: probe the destination, create it,
// fill it. Another writer changes the destination between files: each file
// must see the destination as it is then, whatever the program remembers.
TEST_F(NameMemoryTest, ADestinationChangedBetweenFilesIsSeenByTheNextFile) {
  MakeDir("src");
  MakeDir("backup");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    Write(std::string("src/") + name, "new");
  Write("backup/B.txt", "old b");
  std::vector<std::string> names = Found("src\\*.*", kArchive);
  ASSERT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}));
  struct Step {
    std::string name;
    std::function<void()> before;  // what another writer does first
    bool destOpens;
    std::int64_t destSize;
  };
  const std::string dest = platform::ExpandPath("backup") + "\\";
  const Step steps[] = {
      {"A.TXT", [] {}, false, 0},
      {"B.TXT", [] {}, true, 5},
      {"C.TXT", [this] { Write("backup/C.Txt", "old c!"); }, true, 6},
      {"D.TXT", [this] { ASSERT_EQ(rename(Host("backup/a.txt").c_str(), Host("backup/d.TXT").c_str()), 0); },
       true, 3},
      {"E.TXT", [this] { Write("backup/e.txt.part", "x"); }, false, 0},
  };
  for (const Step& step : steps) {
    step.before();
    platform::FileProbe probe;
    platform::ProbeFile(dest + step.name, probe);
    EXPECT_EQ(probe.Opens, step.destOpens) << step.name;
    EXPECT_EQ(probe.Size, step.destSize) << step.name;
    platform::FileHandle out;
    ASSERT_EQ(platform::CreateFile(dest + step.name, out), 0) << step.name;
    std::size_t put = 0;
    ASSERT_EQ(platform::BlockWrite(out, "new", 3, put), 0);
    ASSERT_EQ(platform::CloseFile(out), 0);
  }
  EXPECT_EQ(HostNames("backup"), (std::vector<std::string>{"B.txt", "C.Txt", "d.TXT", "e.txt", "e.txt.part"}));
  for (const char* name : {"B.txt", "C.Txt", "d.TXT", "e.txt"})
    EXPECT_EQ(Read(Host(std::string("backup/") + name)), "new") << name;
}

// Directories resolved once and then removed, or replaced by another of the
// same name, are looked up afresh: the new one is used, a missing one is a
// missing path for every service.
TEST_F(DosNamesTest, ADirectoryRemovedOrReplacedAfterItWasResolvedIsLookedUpAfresh) {
  MakeDir("out");
  Write("out/x.txt", "first x");
  EXPECT_EQ(Found("out\\*.*", kArchive), std::vector<std::string>{"X.TXT"});
  std::string host;
  ASSERT_EQ(platform::ResolveHostPath("OUT\\X.TXT", host), 0);
  ASSERT_EQ(rename(Host("out").c_str(), Host("old").c_str()), 0);
  MakeDir("out");
  Write("out/y.txt", "fresh y");
  ASSERT_EQ(platform::ResolveHostPath("OUT\\Y.TXT", host), 0);
  EXPECT_EQ(host, Host("out/y.txt"));
  platform::FileHandle handle;
  EXPECT_EQ(platform::OpenExisting("OUT\\X.TXT", platform::Access::kReadOnly, handle),
            platform::kFileNotFound);
  EXPECT_EQ(Found("out\\*.*", kArchive), std::vector<std::string>{"Y.TXT"});
  ASSERT_EQ(platform::CreateFile("OUT\\Z.TXT", handle), 0);
  ASSERT_EQ(platform::CloseFile(handle), 0);
  EXPECT_EQ(HostNames("out"), (std::vector<std::string>{"Z.TXT", "y.txt"}));

  std::filesystem::remove_all(Host("out"));
  platform::FileProbe probe;
  platform::SearchRec search;
  EXPECT_EQ(platform::ResolveHostPath("OUT\\Y.TXT", host), platform::kPathNotFound);
  EXPECT_EQ(platform::OpenExisting("OUT\\Y.TXT", platform::Access::kReadOnly, handle),
            platform::kPathNotFound);
  EXPECT_EQ(platform::ProbeFile("OUT\\Y.TXT", probe), platform::kPathNotFound);
  EXPECT_EQ(platform::CreateFile("OUT\\Y.TXT", handle), platform::kPathNotFound);
  EXPECT_EQ(platform::FindFirst("OUT\\*.*", kArchive, search), platform::kPathNotFound);
  EXPECT_EQ(platform::ResolveHostPath("OUT", host), 0)
      << "the directory itself is a name that may be created";
}

TEST_F(NameMemoryTest, ANewNameTypedInLowerCaseIsCreatedAsTyped) {
  MakeDir("out");
  Write("a.txt", "a");
  std::string typed = Host("out/new.txt");
  std::string expanded = platform::ExpandPath(typed);
  EXPECT_EQ(expanded, Dos("out/new.txt"));
  platform::FileHandle handle;
  ASSERT_EQ(platform::CreateFile(expanded, handle), 0);
  ASSERT_EQ(platform::CloseFile(handle), 0);
  ASSERT_EQ(platform::CreateFile("out/Other.Txt", handle), 0);
  EXPECT_EQ(platform::HandleName(handle), Dos("out/other.txt"));
  ASSERT_EQ(platform::CloseFile(handle), 0);
  EXPECT_EQ(HostNames("out"), (std::vector<std::string>{"Other.Txt", "new.txt"}));

  // The form typed last wins, also when the same text was expanded before.
  MakeDir("two");
  for (const char* path : {"out/Late.txt", "two/LATE.Txt", "out/Late.txt"}) platform::ExpandPath(path);
  ASSERT_EQ(platform::CreateFile("TWO\\LATE.TXT", handle), 0);
  ASSERT_EQ(platform::CloseFile(handle), 0);
  EXPECT_EQ(HostNames("two"), std::vector<std::string>{"Late.txt"});
}

// The stamp after an own create is read through a descriptor held on the
// directory; a directory put in the place of the one created in is still
// seen by the next file, and its files are the ones opened and written.
TEST_F(NameMemoryTest, ADestinationReplacedBetweenCreatesIsSeenByTheNextFile) {
  MakeDir("dest");
  platform::FileHandle handle;
  auto create = [&](const char* name, std::string_view bytes) {
    ASSERT_EQ(platform::CreateFile(name, handle), 0) << name;
    std::size_t put = 0;
    ASSERT_EQ(platform::BlockWrite(handle, bytes.data(), bytes.size(), put), 0);
    ASSERT_EQ(platform::CloseFile(handle), 0);
  };
  create("dest\\A.TXT", "a");
  create("dest\\B.TXT", "b");
  ASSERT_EQ(rename(Host("dest").c_str(), Host("dest.old").c_str()), 0);
  MakeDir("dest");
  Write("dest/C.Txt", "old c");
  platform::FileProbe probe;
  platform::ProbeFile("dest\\C.TXT", probe);
  EXPECT_TRUE(probe.Opens);
  EXPECT_EQ(probe.Size, 5);
  create("dest\\C.TXT", "new");
  create("dest\\D.TXT", "d");
  Write("dest/e.txt", "outside");
  platform::ProbeFile("dest\\E.TXT", probe);
  EXPECT_TRUE(probe.Opens) << "a file written by another after our create was missed";
  EXPECT_EQ(probe.Size, 7);
  EXPECT_EQ(HostNames("dest"), (std::vector<std::string>{"C.Txt", "D.TXT", "e.txt"}));
  EXPECT_EQ(Read(Host("dest/C.Txt")), "new");
  EXPECT_EQ(HostNames("dest.old"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(NameMemoryTest, AListingFollowsOwnCreatesAndOtherWriters) {
  MakeDir("dest");
  Write("dest/Old Long Name.txt", "o");
  EXPECT_EQ(Found("dest\\*.*", kArchive), std::vector<std::string>{"OLDLON~1.TXT"});
  platform::FileHandle handle;
  for (const char* name : {"dest\\FIRST.TXT", "dest\\second.txt", "dest\\A Long One.txt"}) {
    ASSERT_EQ(platform::CreateFile(name, handle), 0) << name;
    ASSERT_EQ(platform::CloseFile(handle), 0);
  }
  EXPECT_EQ(Found("dest\\*.*", kArchive),
            (std::vector<std::string>{"ALONGO~1.TXT", "FIRST.TXT", "OLDLON~1.TXT", "SECOND.TXT"}));
  // Another writer, right after the directory was read.
  Write("dest/outside.txt", "x");
  ASSERT_EQ(unlink(Host("dest/FIRST.TXT").c_str()), 0);
  EXPECT_EQ(Found("dest\\*.*", kArchive),
            (std::vector<std::string>{"ALONGO~1.TXT", "OLDLON~1.TXT", "OUTSIDE.TXT", "SECOND.TXT"}));
  std::string host;
  ASSERT_EQ(platform::ResolveHostPath("dest\\OUTSIDE.TXT", host), 0);
  EXPECT_EQ(host, Host("dest/outside.txt"));
}

}  // namespace
