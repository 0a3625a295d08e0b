// What the program does to the host beyond the files it is asked to copy:
// names equal but for case, the permission bits of new copies, links as
// destinations, and a working directory that is gone or has too long a path.
// The runs that a faulty build could turn towards the root run where the
// root cannot be written.
#include "support/data_files.h"
#include "support/deep_tree.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/screen_checks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::AnyRowContains;
using harness::ExitStatus;
using harness::Noise;
using harness::PtyProcess;
using harness::RunOptions;
using harness::ShowsRuntimeError;
using harness::WriteAllTo;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr const char* kUnshare = "/usr/bin/unshare";

// The shell that runs the program confined: a private mount namespace in
// which the root is read-only and only the scratch tree can be written. It
// enters the working directory with `enter`, then starts the program.
// Exit 97: the namespace could not be set up; 98: the directory not entered.
std::string ConfinedScript(const std::string& enter) {
  return "root=$1; shift\n"
         "mount --bind \"$root\" \"$root\" && mount -o remount,bind,ro / || exit 97\n"
         "cd \"$root\" || exit 98\n" +
         enter + "\nexec \"$@\"\n";
}

class HostSafety : public harness::ScratchTree {
 protected:
  // A tree deeper than PATH_MAX is more than a path-wise removal can reach.
  void TearDown() override {
    harness::RemoveTree((root_ / "LONG").string());
    ScratchTree::TearDown();
  }

  std::set<std::string> Names(const fs::path& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }

  // Why a confined run cannot be had here, or "" when it can.
  std::string WhyNotConfined() const {
    if (geteuid() != 0) return "not root: no private mount namespace with a read-only root";
    if (access(kUnshare, X_OK) != 0) return std::string(kUnshare) + " is not here";
    const std::string probe = std::string(kUnshare) + " --mount --propagation private /bin/sh -c '" +
                              "mount --bind " + root_.string() + " " + root_.string() +
                              " && mount -o remount,bind,ro / && ! [ -w / ]'";
    if (std::system(probe.c_str()) != 0)
      return "the root cannot be made read-only in a private mount namespace";
    return "";
  }

  // The program with `args`, started as ConfinedScript says.
  RunOptions Confined(const std::string& enter, const std::vector<std::string>& args) const {
    RunOptions options = Traxo({});
    options.Program = kUnshare;
    options.Args = {"--mount", "--propagation", "private",   "/bin/sh", "-c", ConfinedScript(enter),
                    "sh",      root_.string(),  TRAXO_BINARY};
    options.Args.insert(options.Args.end(), args.begin(), args.end());
    return options;
  }
};

// --- Names equal but for case ---------------------------------------------

TEST_F(HostSafety, NamesEqualButForCaseStaySeparateFiles) {
  const std::vector<std::string> sources = {"a.txt", "A.txt", "A.TXT"};
  for (std::size_t i = 0; i < sources.size(); ++i) WriteAllTo(Src() / sources[i], Noise(1000 + i, i + 1));
  {
    PtyProcess p(Traxo({(Src() / "*.*").string(), Dest().string(), "-V"}));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, 0) << p.ScreenText();
    EXPECT_EQ(Names(Dest()), std::set<std::string>(sources.begin(), sources.end()));
    for (const std::string& name : sources) EXPECT_EQ(ReadAll(Dest() / name), ReadAll(Src() / name)) << name;
  }

  // A file of another case in the destination is another file, whatever
  // the overwrite switch; it is smaller, so -OS would copy over it.
  for (const char* mode : {"-OW", "-ON", "-OS"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(Src());
    fs::remove_all(Dest());
    fs::create_directories(Src());
    fs::create_directories(Dest());
    WriteAllTo(Src() / "notes.txt", Noise(5000, 7));
    WriteAllTo(Dest() / "Notes.TXT", "kept");
    PtyProcess p(Traxo({(Src() / "*.*").string(), Dest().string(), "-V", mode}));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, 0) << p.ScreenText();
    EXPECT_EQ(Names(Dest()), (std::set<std::string>{"Notes.TXT", "notes.txt"}));
    EXPECT_EQ(ReadAll(Dest() / "Notes.TXT"), "kept");
    EXPECT_EQ(ReadAll(Dest() / "notes.txt"), ReadAll(Src() / "notes.txt"));
  }
}

// --- Modes ------------------------------------------------------------------

TEST_F(HostSafety, ANewCopyTakesItsSourcesModeLessTheUmask) {
  struct Case {
    const char* name;
    fs::perms source;
    int dest;  // -1: no destination before the run, else its mode
    unsigned expected;
  };
  const Case cases[] = {
      {"M640.TXT", fs::perms(0640), -1, 0640},  {"M755.TXT", fs::perms(0755), -1, 0750},
      {"SUID.TXT", fs::perms(04755), -1, 0750}, {"M666.TXT", fs::perms(0666), -1, 0640},
      {"M400.TXT", fs::perms(0400), -1, 0400},  {"KEPT.TXT", fs::perms(0777), 0604, 0604},
  };
  for (const Case& c : cases) {
    WriteAllTo(Src() / c.name, Noise(100, 1));
    fs::permissions(Src() / c.name, c.source);
    if (c.dest >= 0) {
      WriteAllTo(Dest() / c.name, "old");
      fs::permissions(Dest() / c.name, fs::perms(c.dest));
    }
  }
  RunOptions options = Traxo({});
  options.Program = "/bin/sh";
  options.Args = {"-c",         "umask 027; exec \"$@\"", "sh",
                  TRAXO_BINARY, (Src() / "*.*").string(), Dest().string()};
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0) << p.ScreenText();
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat((Dest() / c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
    EXPECT_EQ(ReadAll(Dest() / c.name), ReadAll(Src() / c.name)) << c.name;
  }
}

// --- Links as destinations --------------------------------------------------

TEST_F(HostSafety, ALinkToAFileIsFollowedAndALinkToNothingIsNotWrittenThrough) {
  WriteAllTo(Src() / "A.TXT", Noise(3000, 1));
  WriteAllTo(Src() / "B.TXT", Noise(3000, 2));
  fs::create_directories(root_ / "TARGET");
  WriteAllTo(root_ / "TARGET" / "T.TXT", "old target");
  fs::create_symlink("NOWHERE.TXT", Dest() / "A.TXT");
  fs::create_symlink("NODIR/X.TXT", Dest() / "TYPED.TXT");
  fs::create_symlink("../TARGET/T.TXT", Dest() / "B.TXT");

  struct Case {
    const char* what;
    std::string source, dest;
    int code;
    const char* reported;  // the end of the name in the report
  };
  const Case cases[] = {
      {"into the directory, a link to nothing", (Src() / "A.TXT").string(), Dest().string(), 5,
       "\\DEST\\A.TXT"},
      {"the file named, a link to nothing", (Src() / "A.TXT").string(), (Dest() / "TYPED.TXT").string(), 5,
       "\\DEST\\TYPED.TXT"},
      {"into the directory, a link to a file", (Src() / "B.TXT").string(), Dest().string(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyProcess p(Traxo({c.source, c.dest}));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, c.code) << p.ScreenText();
    if (c.code != 0) {
      EXPECT_TRUE(ShowsRuntimeError(p, c.code, "create", c.reported));
    }
  }
  EXPECT_EQ(Names(Dest()), (std::set<std::string>{"A.TXT", "B.TXT", "TYPED.TXT"}));
  for (const char* link : {"A.TXT", "B.TXT", "TYPED.TXT"}) EXPECT_TRUE(fs::is_symlink(Dest() / link)) << link;
  EXPECT_EQ(ReadAll(root_ / "TARGET" / "T.TXT"), ReadAll(Src() / "B.TXT"));
  EXPECT_EQ(Names(root_), (std::set<std::string>{"DEST", "SRC", "TARGET"}));
}

// --- The working directory --------------------------------------------------

struct DirectoryCase {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the scratch tree
  int code;
  const char* shown;  // a text on the screen at the end, or ""
};

std::vector<std::string> InTree(const std::vector<std::string>& args, const fs::path& root) {
  std::vector<std::string> result;
  for (const std::string& arg : args) result.push_back(arg[0] == '@' ? root.string() + arg.substr(1) : arg);
  return result;
}

// Removed before the program starts: relative names find nothing, a relative
// destination is refused as a missing one, absolute names work; nothing is
// written anywhere but the destination named absolutely.
TEST_F(HostSafety, ARemovedWorkingDirectoryFindsNothingAndWritesNothing) {
  if (const std::string why = WhyNotConfined(); !why.empty()) GTEST_SKIP() << why;
  WriteAllTo(Src() / "A.TXT", Noise(2000, 1));
  WriteAllTo(Src() / "B.TXT", Noise(2000, 2));
  const DirectoryCase cases[] = {
      {"relative source", {"*.*", "@/DEST"}, 66, ""},
      {"relative destination file", {"@/SRC/A.TXT", "copy.txt"}, 3, ""},
      {"relative destination directory", {"@/SRC/A.TXT", "out/"}, 64, "Destination directory does not exist!"},
      {"the working directory as destination",
       {"@/SRC/*.*", "."},
       64,
       "Multiple files into 1 Destination File!"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    PtyProcess p(Confined("mkdir GONE && cd GONE && rmdir \"$root/GONE\" || exit 98", InTree(c.args, root_)));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    ASSERT_NE(status.Code, 97) << "the namespace could not be set up";
    EXPECT_EQ(status.Code, c.code) << p.ScreenText();
    if (c.code == 3) {
      EXPECT_TRUE(ShowsRuntimeError(p, 3, "create", ".\\COPY.TXT"));
    }
    if (*c.shown) {
      EXPECT_TRUE(AnyRowContains(p, c.shown)) << p.ScreenText();
    }
    EXPECT_EQ(Names(root_), (std::set<std::string>{"DEST", "SRC"}));
    EXPECT_TRUE(fs::is_empty(Dest()));
  }
  // Absolute names work there as anywhere.
  PtyProcess p(Confined("mkdir GONE && cd GONE && rmdir \"$root/GONE\" || exit 98",
                        {(Src() / "*.*").string(), Dest().string()}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0) << p.ScreenText();
  EXPECT_EQ(ReadAll(Dest() / "A.TXT"), ReadAll(Src() / "A.TXT"));
  EXPECT_EQ(ReadAll(Dest() / "B.TXT"), ReadAll(Src() / "B.TXT"));
}

// Its path longer than PATH_MAX: relative names are found, and written,
// there.
TEST_F(HostSafety, AWorkingDirectoryPastPathMaxIsWhereRelativeNamesGo) {
  if (const std::string why = WhyNotConfined(); !why.empty()) GTEST_SKIP() << why;
  const harness::DeepChain chain = harness::LongerThanPathMax((root_ / "LONG").string());
  ASSERT_TRUE(harness::MakeChain(chain));
  const std::string a = Noise(70000, 1), b = Noise(3000, 2);
  ASSERT_TRUE(harness::WriteInChain(chain, "a.txt", a));
  ASSERT_TRUE(harness::WriteInChain(chain, "b.txt", b));
  const std::string enter = "cd LONG || exit 98\ni=0\nwhile [ $i -lt " + std::to_string(chain.Levels) +
                            " ]; do cd -P " + chain.Component + " || exit 98; i=$((i + 1)); done";
  const DirectoryCase cases[] = {
      {"relative source", {"*.*", "@/DEST", "-V"}, 0, ""},
      {"relative source and destination file", {"a.txt", "copy.txt", "-V"}, 0, ""},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    PtyProcess p(Confined(enter, InTree(c.args, root_)));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit(30s);
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    ASSERT_NE(status.Code, 97) << "the namespace could not be set up";
    ASSERT_NE(status.Code, 98) << "the working directory could not be entered";
    EXPECT_EQ(status.Code, c.code) << p.ScreenText();
  }
  EXPECT_EQ(ReadAll(Dest() / "a.txt"), a);
  EXPECT_EQ(ReadAll(Dest() / "b.txt"), b);
  EXPECT_EQ(harness::ReadInChain(chain, "copy.txt"), a);
  EXPECT_EQ(Names(root_), (std::set<std::string>{"DEST", "LONG", "SRC"}));
}

}  // namespace
