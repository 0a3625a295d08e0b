#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "display/file_list.h"
#include "display/screen_layout.h"
#include "driver/driver_test_support.h"
#include "records/copy_stats.h"

namespace {

using driver_test::FreshProgram;
using driver_test::TempDir;

// A File List row as the window holds it: 38 characters.
std::string Row(std::string text) {
  text.resize(38, ' ');
  return text;
}

std::string VerifiedRow(std::string text, const char* mark) {
  text.resize(31, ' ');
  return text + mark;
}

class CopyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("SRC");
    dir_.MakeDir("DST");
  }

  // The start-up up to the copy run, on a 50-line screen, with the source
  // pattern and destination of a command line.
  void Prepare(const std::string& source, const std::string& dest, const char* overwrite = "ALWAYS") {
    FreshProgram(50);
    Startup.SavedMode = platform::kMode50Lines;
    platform::SetScreenMode(platform::kMode50Lines);
    SetScreenLayout();
    Settings.OverwriteMode = overwrite;
    SourcePath = source;
    DestPath = dest;
    ScanSources(SourcePath.View());
    DrawEmptyFrames();
  }

  // The used File List rows, oldest first.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 1; i <= 14; ++i) {
      if (!FileListRows[i].Empty()) rows.push_back(FileListRows[i].Str());
    }
    return rows;
  }

  std::string Src(const std::string& name) const { return dir_.Dos("SRC") + "\\" + name; }

  TempDir dir_;
};

TEST_F(CopyRunTest, CopiesEveryTaggedFileIntoADirectory) {
  dir_.Write("SRC/A.TXT", "alpha");
  dir_.Write("SRC/B.TXT", std::string(100000, 'b'));
  dir_.Write("SRC/README", "no extension");
  for (const std::string& dest : {dir_.Host("DST"), dir_.Host("DST") + "/", dir_.Host("DST") + "\\"}) {
    std::filesystem::remove_all(dir_.Host("DST"));
    dir_.MakeDir("DST");
    Prepare(dir_.Host("SRC/*.*"), dest);
    CopyRun();
    EXPECT_EQ(RunState.RunStopped, 0) << dest;
    EXPECT_EQ(dir_.Read("DST/A.TXT"), "alpha") << dest;
    EXPECT_EQ(dir_.Read("DST/B.TXT"), std::string(100000, 'b')) << dest;
    EXPECT_EQ(dir_.Read("DST/README"), "no extension") << dest;
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row(Src("A.TXT")), Row(Src("B.TXT")), Row(Src("README."))}))
        << dest;
    EXPECT_EQ(CopyStats.FilesCopied, 3);
    EXPECT_EQ(CopyStats.FileCount, 3);
    EXPECT_EQ(CopyStats.TotalBytes, 100017);
    EXPECT_EQ(CopyStats.TotalCopied, 100017);
    EXPECT_EQ(LastKey, kNoKey);
    EXPECT_EQ(FinishExitCode(), 0);
  }
}

TEST_F(CopyRunTest, ASingleFileGoesToTheNamedFile) {
  dir_.Write("SRC/A.TXT", "alpha");
  dir_.Write("DST/OLD.TXT", "an older and longer text");
  for (const char* target : {"DST/NEW.TXT", "DST/OLD.TXT"}) {
    Prepare(dir_.Host("SRC/A.TXT"), dir_.Host(target));
    CopyRun();
    EXPECT_EQ(RunState.RunStopped, 0);
    EXPECT_EQ(dir_.Read(target), "alpha") << target;
    EXPECT_EQ(Rows(), std::vector<std::string>{Row(Src("A.TXT"))});
  }
  EXPECT_FALSE(dir_.Exists("DST/A.TXT"));
}

// Sources of 10 bytes against destinations that are missing, smaller, of the
// same size and larger.
TEST_F(CopyRunTest, OverwritePolicies) {
  const std::string source(10, 's');
  struct {
    const char* mode;
    const char* copied;  // per file A (no destination), B (5), C (10), D (20): c copy, s skip
  } cases[] = {{"ALWAYS", "cccc"}, {"NEVER", "csss"}, {"SIZE", "ccss"}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.Host("DST"));
    dir_.MakeDir("DST");
    for (const char* name : {"A", "B", "C", "D"}) dir_.Write(std::string("SRC/") + name + ".TXT", source);
    const std::string before[] = {"<missing>", std::string(5, 'd'), std::string(10, 'd'),
                                  std::string(20, 'd')};
    dir_.Write("DST/B.TXT", before[1]);
    dir_.Write("DST/C.TXT", before[2]);
    dir_.Write("DST/D.TXT", before[3]);

    Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"), c.mode);
    CopyRun();

    std::vector<std::string> rows;
    for (int f = 0; f < 4; ++f) {
      const std::string name = std::string(1, static_cast<char>('A' + f)) + ".TXT";
      const bool copy = c.copied[f] == 'c';
      EXPECT_EQ(dir_.Read("DST/" + name), copy ? source : before[f]) << c.mode << " " << name;
      rows.push_back(Row((copy ? "" : "Skipped ") + Src(name)));
    }
    EXPECT_EQ(Rows(), rows) << c.mode;
    // Skipped files count as done.
    EXPECT_EQ(CopyStats.TotalCopied, 40) << c.mode;
    EXPECT_EQ(CopyStats.FilesCopied, 4) << c.mode;
  }
}

// A file is never copied onto itself, whatever the overwrite mode says.
TEST_F(CopyRunTest, SameFileIsSkipped) {
  dir_.Write("SRC/A.TXT", "alpha");
  dir_.Write("SRC/B.TXT", "bravo!");
  const std::string cwd = std::filesystem::current_path();
  for (const char* mode : {"ALWAYS", "NEVER", "SIZE"}) {
    // The source directory itself, then "." from inside it.
    Prepare(dir_.Host("SRC/*.*"), dir_.Host("SRC"), mode);
    CopyRun();
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{Row("Skipped " + Src("A.TXT")), Row("Skipped " + Src("B.TXT"))}))
        << mode;
    EXPECT_EQ(CopyStats.TotalCopied, 11) << mode;

    ASSERT_EQ(chdir(dir_.Host("SRC").c_str()), 0);
    Prepare("*.*", ".", mode);
    CopyRun();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{Row("Skipped " + Src("A.TXT")), Row("Skipped " + Src("B.TXT"))}))
        << mode << " into .";

    EXPECT_EQ(dir_.Read("SRC/A.TXT"), "alpha") << mode;
    EXPECT_EQ(dir_.Read("SRC/B.TXT"), "bravo!") << mode;
  }
}

// Host names that differ only in case name different files on the
// destination side: each source gets a copy of its own, and an existing file
// of another case is neither overwritten, nor taken as existing by "NEVER"
// and "SIZE", nor taken for the source itself.
TEST_F(CopyRunTest, NamesEqualButForCaseStaySeparateFiles) {
  const std::vector<std::string> sources = {"A.TXT", "A.txt", "a.txt"};
  for (std::size_t i = 0; i < sources.size(); ++i) dir_.Write("SRC/" + sources[i], std::string(i + 1, 'x'));
  Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"));
  Settings.Verify = 1;
  CopyRun();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(dir_.Read("DST/" + sources[i]), std::string(i + 1, 'x')) << sources[i];
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Host("DST")), {}), 3);
  EXPECT_FALSE(RunState.AnyVerifyMismatch);

  struct Case {
    const char* mode;
    bool hardLink;  // the other-case file is the source itself under another name
  };
  const Case cases[] = {{"ALWAYS", false}, {"NEVER", false}, {"SIZE", false}, {"ALWAYS", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.hardLink ? ", the source linked in" : ""));
    std::filesystem::remove_all(dir_.Host("SRC"));
    std::filesystem::remove_all(dir_.Host("DST"));
    dir_.MakeDir("SRC");
    dir_.MakeDir("DST");
    dir_.Write("SRC/notes.txt", "the new notes");
    if (c.hardLink) {
      ASSERT_EQ(link(dir_.Host("SRC/notes.txt").c_str(), dir_.Host("DST/Notes.TXT").c_str()), 0);
    } else {
      dir_.Write("DST/Notes.TXT", "old");  // smaller: "SIZE" would copy over it
    }
    const std::string before = dir_.Read("DST/Notes.TXT");
    // Into the directory, and to the file named as typed.
    for (const std::string& dest : {dir_.Host("DST"), dir_.Host("DST/notes.txt")}) {
      std::filesystem::remove(dir_.Host("DST/notes.txt"));
      Prepare(dir_.Host("SRC/*.*"), dest, c.mode);
      Settings.Verify = 1;
      CopyRun();
      EXPECT_EQ(RunState.RunStopped, 0) << dest;
      EXPECT_EQ(dir_.Read("DST/notes.txt"), "the new notes") << dest;
      EXPECT_EQ(dir_.Read("DST/Notes.TXT"), before) << dest;
      EXPECT_EQ(Rows(), std::vector<std::string>{VerifiedRow(Src("NOTES.TXT"), "   [OK]")}) << dest;
    }
  }
}

TEST_F(CopyRunTest, UntaggedEntriesArePassedOver) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) dir_.Write(std::string("SRC/") + name, name);
  Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"));
  // As the selector leaves them: B and D untagged.
  for (int i : {2, 4}) {
    Catalogue.Entries[i].Set(2, '-');
    Catalogue.TaggedCount -= 1;
    Catalogue.TaggedBytes -= 5;
  }
  CopyRun();
  EXPECT_EQ(Rows(), (std::vector<std::string>{Row(Src("A.TXT")), Row(Src("C.TXT"))}));
  EXPECT_TRUE(dir_.Exists("DST/A.TXT"));
  EXPECT_FALSE(dir_.Exists("DST/B.TXT"));
  EXPECT_TRUE(dir_.Exists("DST/C.TXT"));
  EXPECT_FALSE(dir_.Exists("DST/D.TXT"));
  EXPECT_EQ(CopyStats.TotalCopied, 10);
}

TEST_F(CopyRunTest, EscBetweenFilesEndsTheRunAfterTheCurrentFile) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
    dir_.Write(std::string("SRC/") + name, std::string(70000, 'k'));
  Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"));
  Settings.Verify = 1;
  platform::ScriptKeys("\x1b");
  CopyRun();
  EXPECT_EQ(LastKey, kEscKey);
  // The first file was copied and verified whole; nothing else was touched.
  EXPECT_EQ(dir_.Read("DST/A.TXT"), std::string(70000, 'k'));
  EXPECT_FALSE(dir_.Exists("DST/B.TXT"));
  EXPECT_EQ(Rows(), std::vector<std::string>{VerifiedRow(Src("A.TXT"), "   [OK]")});
  EXPECT_EQ(CopyStats.SpeedSamples, 4);  // two blocks copied, two compared
  EXPECT_EQ(FinishExitCode(), 0);
}

TEST_F(CopyRunTest, OtherKeysBetweenFilesAreForgotten) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
    dir_.Write(std::string("SRC/") + name, std::string(70000, 'k'));
  // A letter, then an extended key (two bytes), one byte read after each file.
  const std::string_view keySets[] = {std::string_view("x", 1), std::string_view("\0H", 2)};
  for (const std::string_view keys : keySets) {
    std::filesystem::remove_all(dir_.Host("DST"));
    dir_.MakeDir("DST");
    Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"));
    platform::ScriptKeys(keys);
    CopyRun();
    EXPECT_EQ(LastKey, kNoKey);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
      EXPECT_EQ(dir_.Read(std::string("DST/") + name), std::string(70000, 'k')) << name;
    }
    EXPECT_EQ(CopyStats.TotalCopied, 210000);
  }
}

// A kernel file that claims 4096 bytes and reads as fewer: the copy takes what
// it reads, and the verify, comparing what is left of the claimed size, finds
// the copy short.
TEST_F(CopyRunTest, AVerifyDifferenceMarksTheRowAndTheExitCode) {
  const char* shortFile = "/sys/power/state";
  struct stat info {};
  if (stat(shortFile, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) {
    GTEST_SKIP() << shortFile << " is not here as a 4096-byte kernel file";
  }
  dir_.Write("SRC/A.TXT", "alpha");
  Prepare(dir_.Host("SRC/A.TXT"), dir_.Host("DST"));
  Settings.Verify = 1;
  CopyRun();
  ASSERT_EQ(CopyStats.VerifyMismatch, 0);
  EXPECT_FALSE(RunState.AnyVerifyMismatch);

  Prepare(shortFile, dir_.Host("DST"));
  Settings.Verify = 1;
  CopyRun();
  EXPECT_EQ(CopyStats.VerifyMismatch, 1);
  EXPECT_TRUE(RunState.AnyVerifyMismatch);
  EXPECT_EQ(Rows(), std::vector<std::string>{VerifiedRow("C:\\SYS\\POWER\\STATE.", "[ERROR]")});
  EXPECT_EQ(FinishExitCode(), 74);
}

TEST_F(CopyRunTest, EmptySelectionCopiesNothing) {
  Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"));
  CopyRun();
  EXPECT_EQ(RunState.RunStopped, 0);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(CopyStats.FilesCopied, 0);
  EXPECT_EQ(FinishExitCode(), 0);
}

TEST_F(CopyRunTest, ARefusedRunTouchesNoFile) {
  dir_.Write("SRC/A.TXT", "alpha");
  dir_.Write("SRC/B.TXT", "bravo");
  dir_.Write("DST/ONE.TXT", "kept");
  Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST/ONE.TXT"));
  CopyRun();
  EXPECT_EQ(RunState.RunStopped, 1);
  EXPECT_EQ(dir_.Read("DST/ONE.TXT"), "kept");
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(CopyStats.FilesCopied, 0);
}

// Run as an ordinary user: a source its owner may only read still copies, and
// a read-only destination is probed like any other.
class ReadOnlyCopyRunTest : public CopyRunTest {
 protected:
  [[noreturn]] void RunAsOrdinaryUser() {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(90);
    Prepare(dir_.Host("SRC/*.*"), dir_.Host("DST"), "NEVER");
    CopyRun();
    const std::vector<std::string> rows{Row(Src("A.TXT")), Row("Skipped " + Src("B.TXT"))};
    if (dir_.Read("DST/A.TXT") != "alpha") std::fprintf(stderr, "A.TXT not copied\n");
    if (dir_.Read("DST/B.TXT") != "old!") std::fprintf(stderr, "B.TXT overwritten\n");
    if (Rows() != rows) std::fprintf(stderr, "File List rows differ\n");
    std::exit(dir_.Read("DST/A.TXT") == "alpha" && dir_.Read("DST/B.TXT") == "old!" && Rows() == rows ? 0 : 1);
  }
};

TEST_F(ReadOnlyCopyRunTest, ReadOnlyFilesAsAnOrdinaryUser) {
  dir_.Write("SRC/A.TXT", "alpha");
  dir_.Write("SRC/B.TXT", "bravo");
  chmod(dir_.Host("SRC/A.TXT").c_str(), 0444);
  chmod(dir_.Host("SRC/B.TXT").c_str(), 0444);
  dir_.Write("DST/B.TXT", "old!");
  chmod(dir_.Host("DST/B.TXT").c_str(), 0444);
  EXPECT_EXIT(RunAsOrdinaryUser(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
