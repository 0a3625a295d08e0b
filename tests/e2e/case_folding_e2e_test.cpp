// A destination whose file system folds case, as a FAT-formatted stick does:
// a test file system (tests/e2e/doubles/folding_fs.cpp) mounted over DEST in
// a private mount namespace passes FOLD through with names looked up
// ignoring case. A copy whose name such a directory takes for an entry of
// another case never writes over that entry and never counts it as there:
// its create fails with run-time error 80.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/data_files.h"
#include "support/folding_mount.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/screen_checks.h"

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtyProcess;
using harness::RunOptions;
using harness::ShowsRuntimeError;
using harness::WriteAllTo;

using Contents = std::map<std::string, std::string>;  // host name -> bytes

constexpr const char* kUnshare = "/usr/bin/unshare";

// Mounts the folding file system over DEST, runs the rest of the command
// line, takes the mount away and ends with the command's code. Exit 97: no
// mount; 96: the mount would not go away.
constexpr const char* kMountedScript =
    "root=$1; fs=$2; shift 2\n"
    "\"$fs\" \"$root/FOLD\" \"$root/DEST\" || exit 97\n"
    "\"$@\"; code=$?\n"
    "umount \"$root/DEST\" || { umount -l \"$root/DEST\"; exit 96; }\n"
    "exit $code\n";

class CaseFolding : public harness::ScratchTree {
 protected:
  void SetUp() override {
    ScratchTree::SetUp();
    fs::create_directories(Folded());
    fs::permissions(Folded(), fs::perms::all);
  }

  // The directory the mount passes through: what DEST holds.
  fs::path Folded() const { return root_ / "FOLD"; }

  // Why the folding file system cannot be had here, or "" when it can.
  std::string WhyNoFolding() const {
    if (access(kUnshare, X_OK) != 0) return std::string(kUnshare) + " is not here";
    return harness::WhyNoFoldingMount();
  }

  // The program with `args`, DEST mounted folding for its run.
  RunOptions OnFoldingDest(const std::vector<std::string>& args) const {
    RunOptions options = Traxo({});
    options.Program = kUnshare;
    options.Args = {"--mount",
                    "--propagation",
                    "private",
                    "/bin/sh",
                    "-c",
                    kMountedScript,
                    "sh",
                    root_.string(),
                    harness::FoldingFsProgram(),
                    TRAXO_BINARY};
    options.Args.insert(options.Args.end(), args.begin(), args.end());
    return options;
  }

  Contents Held(const fs::path& dir) const {
    Contents held;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      held[entry.path().filename().string()] = std::string((std::istreambuf_iterator<char>(in)),
                                                           std::istreambuf_iterator<char>());
    }
    return held;
  }

  void Fill(const fs::path& dir, const Contents& contents) const {
    for (const auto& [name, bytes] : contents) WriteAllTo(dir / name, bytes);
  }
};

// a.txt, A.txt and A.TXT into one folding directory: the first is copied
// whole, the second finds its name taken by the first and the run ends
// there, nothing written over.
TEST_F(CaseFolding, ACopyNeverGoesOverAnEntryOfAnotherCase) {
  if (const std::string why = WhyNoFolding(); !why.empty()) GTEST_SKIP() << why;
  const Contents sources = {{"a.txt", "one a.txt"}, {"A.txt", "then A.txt"}, {"A.TXT", "and then A.TXT"}};
  Fill(Src(), sources);
  PtyProcess p(OnFoldingDest({(Src() / "*.*").string(), Dest().string(), "-V"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  ASSERT_NE(status.Code, 97) << "the file system could not be mounted";
  EXPECT_EQ(status.Code, 80) << p.ScreenText();
  // Aliases go by host name: A.TXT is A~1.TXT, A.txt A~2.TXT.
  EXPECT_TRUE(ShowsRuntimeError(p, 80, "create", "\\DEST\\A~2.TXT"));
  EXPECT_EQ(Held(Folded()), (Contents{{"A.TXT", sources.at("A.TXT")}}));
  EXPECT_EQ(Held(Src()), sources);
}

// One file into a folding directory: an entry of another case is another
// file under every overwrite mode; an entry of the very name is the
// destination as on any file system, and so is the source itself.
TEST_F(CaseFolding, AnEntryOfAnotherCaseIsAnotherFileUnderEveryOverwriteMode) {
  if (const std::string why = WhyNoFolding(); !why.empty()) GTEST_SKIP() << why;
  const std::string fresh = "notes to copy";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the scratch tree
    Contents before;                // in the folding directory
    int code;
    Contents after;
  };
  const Case cases[] = {
      {"-OW, another case",
       {"@/SRC/notes.txt", "@/DEST", "-V", "-OW"},
       {{"Notes.TXT", "kept"}},
       80,
       {{"Notes.TXT", "kept"}}},
      {"-ON, another case",
       {"@/SRC/notes.txt", "@/DEST", "-V", "-ON"},
       {{"Notes.TXT", "kept"}},
       80,
       {{"Notes.TXT", "kept"}}},
      {"-OS, another case, smaller",
       {"@/SRC/notes.txt", "@/DEST", "-V", "-OS"},
       {{"Notes.TXT", "kept"}},
       80,
       {{"Notes.TXT", "kept"}}},
      {"-OW, the very name",
       {"@/SRC/notes.txt", "@/DEST", "-V", "-OW"},
       {{"notes.txt", "old"}},
       0,
       {{"notes.txt", fresh}}},
      {"-ON, the very name",
       {"@/SRC/notes.txt", "@/DEST", "-V", "-ON"},
       {{"notes.txt", "old"}},
       0,
       {{"notes.txt", "old"}}},
      {"the source itself",
       {"@/DEST/*.*", "@/DEST", "-V"},
       {{"notes.txt", "old"}, {"Other.TXT", "other"}},
       0,
       {{"notes.txt", "old"}, {"Other.TXT", "other"}}},
  };
  WriteAllTo(Src() / "notes.txt", fresh);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folded());
    fs::create_directories(Folded());
    Fill(Folded(), c.before);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(arg[0] == '@' ? root_.string() + arg.substr(1) : arg);
    PtyProcess p(OnFoldingDest(args));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    ASSERT_NE(status.Code, 97) << "the file system could not be mounted";
    EXPECT_EQ(status.Code, c.code) << p.ScreenText();
    if (c.code == 80) {
      EXPECT_TRUE(ShowsRuntimeError(p, 80, "create", "\\DEST\\NOTES.TXT"));
    }
    EXPECT_EQ(Held(Folded()), c.after);
  }
}

// A directory there is found under the name it has, whatever the case it
// is typed in, and the copy goes into it.
TEST_F(CaseFolding, ADirectoryThereIsTheDestinationInAnyCase) {
  if (const std::string why = WhyNoFolding(); !why.empty()) GTEST_SKIP() << why;
  WriteAllTo(Src() / "notes.txt", "notes to copy");
  for (const char* dir : {"sub", "Backup"}) fs::create_directories(Folded() / dir);
  for (const char* typed : {"sub", "SUB", "BACKUP", "backup"}) {
    SCOPED_TRACE(typed);
    PtyProcess p(OnFoldingDest({(Src() / "notes.txt").string(), (Dest() / typed).string(), "-V"}));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    ASSERT_NE(status.Code, 97) << "the file system could not be mounted";
    EXPECT_EQ(status.Code, 0) << p.ScreenText();
  }
  EXPECT_EQ(Held(Folded() / "sub"), (Contents{{"notes.txt", "notes to copy"}}));
  EXPECT_EQ(Held(Folded() / "Backup"), (Contents{{"notes.txt", "notes to copy"}}));
}

}  // namespace
