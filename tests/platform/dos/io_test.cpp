#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file_fixture.h"
#include "support/descriptors.h"
#include "support/folding_mount.h"

namespace {

using platform::Access;
using platform::FileHandle;
using platform::kNoHandle;

class DosIoTest : public FileTest {};

TEST_F(DosIoTest, OpenReadAndWriteWholeFiles) {
  Write("source.bin", std::string(100000, 'a') + "tail");
  FileHandle in, out;
  ASSERT_EQ(platform::OpenExisting("SOURCE.BIN", Access::kReadOnly, in), 0);
  EXPECT_EQ(platform::HandleName(in), Dos("source.bin"));
  std::int64_t size = 0;
  ASSERT_EQ(platform::FileSizeOf(in, size), 0);
  EXPECT_EQ(size, 100004);
  ASSERT_EQ(platform::CreateFile("COPY.BIN", out), 0);
  std::vector<char> buffer(64000);
  std::size_t got = 0, put = 0, total = 0;
  do {
    ASSERT_EQ(platform::BlockRead(in, buffer.data(), buffer.size(), got), 0);
    ASSERT_EQ(platform::BlockWrite(out, buffer.data(), got, put), 0);
    ASSERT_EQ(put, got);
    total += got;
  } while (got == buffer.size());
  EXPECT_EQ(total, 100004u);
  ASSERT_EQ(platform::CloseFile(in), 0);
  ASSERT_EQ(platform::CloseFile(out), 0);
  EXPECT_EQ(platform::HandleName(out), "");
  EXPECT_EQ(Read(Host("COPY.BIN")), Read(Host("source.bin")));
}

TEST_F(DosIoTest, CreateTruncatesAnExistingFileInPlace) {
  Write("dest.txt", "a much longer old content");
  struct stat before {};
  ASSERT_EQ(stat(Host("dest.txt").c_str(), &before), 0);
  FileHandle out;
  ASSERT_EQ(platform::CreateFile("DEST.TXT", out), 0);
  std::size_t put = 0;
  ASSERT_EQ(platform::BlockWrite(out, "new", 3, put), 0);
  ASSERT_EQ(platform::CloseFile(out), 0);
  struct stat after {};
  ASSERT_EQ(stat(Host("dest.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Read(Host("dest.txt")), "new");
  EXPECT_EQ(HostNames(), std::vector<std::string>{"dest.txt"});
}

// A new file gets the permission bits asked for, less the umask, never the
// setuid, setgid or sticky bit; an existing one keeps its own mode.
TEST_F(DosIoTest, ANewFileTakesThePermissionsGivenLessTheUmask) {
  Write("old.txt", "old");
  ASSERT_EQ(chmod(Host("old.txt").c_str(), 0600), 0);
  struct Case {
    const char* name;
    unsigned permissions;
    mode_t umask;
    mode_t mode;
  };
  const Case cases[] = {
      {"A.TXT", 0640, 022, 0640},  {"B.TXT", 0666, 027, 0640}, {"C.TXT", 0755, 077, 0700},
      {"D.TXT", 04755, 022, 0755}, {"E.TXT", 03777, 0, 0777},  {"F.TXT", 0444, 022, 0444},
      {"OLD.TXT", 0777, 0, 0600},
  };
  for (const Case& c : cases) {
    const mode_t saved = umask(c.umask);
    FileHandle out;
    const int result = platform::CreateFile(c.name, out, c.permissions);
    umask(saved);
    ASSERT_EQ(result, 0) << c.name;
    ASSERT_EQ(platform::CloseFile(out), 0);
    std::string host;
    ASSERT_EQ(platform::ResolveHostPath(c.name, host), 0);
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
  // What a copy asks for: the mode of the source it opened to read.
  ASSERT_EQ(chmod(Host("old.txt").c_str(), 04751), 0);
  FileHandle in;
  ASSERT_EQ(platform::OpenExisting("OLD.TXT", Access::kReadOnly, in), 0);
  EXPECT_EQ(platform::PermissionsOf(in), 04751u);
  ASSERT_EQ(platform::CloseFile(in), 0);
}

// A destination entry that is a link: to a file, the file is written; to
// nothing, nothing is created through it.
TEST_F(DosIoTest, ALinkToAFileIsFollowedAndALinkToNothingIsNotWrittenThrough) {
  MakeDir("target");
  Write("target/file.txt", "old content");
  ASSERT_EQ(symlink("target/file.txt", Host("live.txt").c_str()), 0);
  ASSERT_EQ(symlink("target/none.txt", Host("dead.txt").c_str()), 0);
  ASSERT_EQ(symlink("nodir/none.txt", Host("deep.txt").c_str()), 0);
  FileHandle out;
  ASSERT_EQ(platform::CreateFile("LIVE.TXT", out), 0);
  std::size_t put = 0;
  ASSERT_EQ(platform::BlockWrite(out, "new", 3, put), 0);
  ASSERT_EQ(platform::CloseFile(out), 0);
  EXPECT_EQ(Read(Host("target/file.txt")), "new");

  EXPECT_EQ(platform::CreateFile("DEAD.TXT", out), platform::kAccessDenied);
  EXPECT_EQ(out, kNoHandle);
  EXPECT_EQ(platform::CreateFile("deep.txt", out), platform::kAccessDenied);
  EXPECT_EQ(HostNames("target"), std::vector<std::string>{"file.txt"});
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"dead.txt", "deep.txt", "live.txt", "target"}));
}

// The copy run's steps for one destination named exactly (probe, then
// create and write), with what each step answered, one line per name.
// How a name is looked at before its create.
enum class Look { kNone, kProbe, kProbeToCreate };

std::string ProbeAndCreate(const std::string& dir, const std::vector<std::pair<std::string, Look>>& names) {
  std::string report;
  for (const auto& [host, look] : names) {
    std::string path = dir + "\\";
    for (char c : host) path += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    platform::NameExactly(path, host);
    report += host + ":";
    if (look != Look::kNone) {
      platform::FileProbe probe;
      const int probed = look == Look::kProbe ? platform::ProbeFile(path, probe)
                                              : platform::ProbeToCreate(path, probe, 0644);
      report += " probe " + std::to_string(probed) +
                (probe.Created  ? " made,"
                 : probe.Exists ? " there,"
                                : " absent,");
    }
    FileHandle out;
    const int created = platform::CreateFile(path, out);
    report += " create " + std::to_string(created) + "\n";
    std::size_t put = 0;
    if (created == 0 && (platform::BlockWrite(out, "new", 3, put) != 0 || platform::CloseFile(out) != 0))
      report += "  (not written)\n";
  }
  return report;
}

// On a directory that folds case (the folding test file system, mounted in
// a child's own mount namespace) a path named exactly is the entry of that
// very name alone. One of another case is not there for a probe, and a
// create fails as "file exists" and leaves it as it was, with a probe
// before it or without; the very name is found and written in place, and a
// new name is made.
TEST_F(DosIoTest, OnADirectoryThatFoldsCaseAnEntryOfAnotherCaseIsNeverTaken) {
  if (const std::string why = harness::WhyNoFoldingMount(); !why.empty()) GTEST_SKIP() << why;
  MakeDir("back");
  MakeDir("fold");
  Write("back/Notes.TXT", "kept");
  Write("back/same.txt", "old");
  MakeDir("back/Sub");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (!harness::PrivateMountNamespace() || !harness::MountFolding(Host("back"), Host("fold"))) _exit(2);
    platform::ResetFileServices();
    std::string text = ProbeAndCreate("fold", {{"notes.txt", Look::kProbe},
                                               {"NOTES.txt", Look::kNone},
                                               {"same.txt", Look::kProbe},
                                               {"fresh.txt", Look::kProbe},
                                               {"made.txt", Look::kProbeToCreate},
                                               {"notes.TXT", Look::kProbeToCreate},
                                               {"same.txt", Look::kProbeToCreate}});
    // A name looked up by its DOS form is the entry's own host name.
    platform::SearchRec search;
    const int found = platform::FindFirst("fold\\SUB", platform::kDirectory, search);
    text += "SUB: " + (found == 0 ? search.Found.HostName : std::to_string(found)) + "\n";
    for (const std::string& name : HostNames("back"))
      if (name != "Sub") text += name + "=" + Read(Host("back/" + name)) + " ";
    // The file services hold the directory open; a detached mount ends
    // when they let go of it.
    platform::ResetFileServices();
    if (umount2(Host("fold").c_str(), MNT_DETACH) != 0) _exit(3);
    const bool written = write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 4);
  }
  ASSERT_GT(pid, 0);
  close(report[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  EXPECT_EQ(text,
            "notes.txt: probe 2 absent, create 80\n"
            "NOTES.txt: create 80\n"
            "same.txt: probe 0 there, create 0\n"
            "fresh.txt: probe 2 absent, create 0\n"
            "made.txt: probe 2 made, create 0\n"
            "notes.TXT: probe 2 absent, create 80\n"
            "same.txt: probe 0 there, create 0\n"
            "SUB: Sub\n"
            "Notes.TXT=kept fresh.txt=new made.txt=new same.txt=new ");
}

// Two names equal but for case that link one file make a directory look as
// if it folds case: the very name is still there and written in place.
TEST_F(DosIoTest, LinksNamedEqualButForCaseAreStillTheVeryName) {
  MakeDir("dest");
  Write("dest/a.txt", "old");
  ASSERT_EQ(link(Host("dest/a.txt").c_str(), Host("dest/A.TXT").c_str()), 0);
  EXPECT_EQ(ProbeAndCreate("dest", {{"A.TXT", Look::kProbe}, {"a.txt", Look::kNone}}),
            "A.TXT: probe 0 there, create 0\n"
            "a.txt: create 0\n");
  EXPECT_EQ(HostNames("dest"), (std::vector<std::string>{"A.TXT", "a.txt"}));
  EXPECT_EQ(Read(Host("dest/A.TXT")), "new");
}

TEST_F(DosIoTest, FailuresGiveDosCodes) {
  Write("file.txt", "f");
  MakeDir("dir");
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  struct Case {
    const char* path;
    int open;    // OpenExisting, read and write
    int create;  // CreateFile
  };
  const Case cases[] = {
      {"missing.txt", 2, 0}, {"nodir\\x.txt", 3, 3}, {"file.txt\\x.txt", 3, 3},
      {"dir", 5, 5},         {"C:\\", 5, 5},         {"pipe", 2, 2},  // no reader: never waits for one
      {"E:\\X.TXT", 15, 15},
  };
  for (const Case& c : cases) {
    FileHandle handle = 123;
    EXPECT_EQ(platform::OpenExisting(c.path, Access::kReadWrite, handle), c.open) << c.path;
    EXPECT_EQ(platform::LastResult(), c.open) << c.path;
    if (c.open) {
      EXPECT_EQ(handle, kNoHandle);
    }
    if (handle != kNoHandle) platform::CloseFile(handle);
    EXPECT_EQ(platform::CreateFile(c.path, handle), c.create) << c.path;
    if (handle != kNoHandle) platform::CloseFile(handle);
  }
  FileHandle handle;
  ASSERT_EQ(platform::OpenExisting("pipe", Access::kReadOnly, handle), 2);
  ASSERT_EQ(platform::OpenExisting("file.txt", Access::kReadOnly, handle), 0);
  std::size_t put = 99;
  EXPECT_EQ(platform::BlockWrite(handle, "x", 1, put), 5);  // the handle is for reading
  EXPECT_EQ(put, 0u);
  ASSERT_EQ(platform::CloseFile(handle), 0);
  char byte;
  std::size_t got = 0;
  EXPECT_EQ(platform::BlockRead(handle, &byte, 1, got), 6);  // closed
}

TEST_F(DosIoTest, AFullDiskTakesFewerBytesWithoutAnError) {
  FileHandle out;
  ASSERT_EQ(platform::CreateFile("/dev/full", out), 0);
  std::string data(5000, 'x');
  std::size_t put = 99;
  EXPECT_EQ(platform::BlockWrite(out, data.data(), data.size(), put), 0);
  EXPECT_LT(put, data.size());
  EXPECT_EQ(platform::CloseFile(out), 0);
}

TEST_F(DosIoTest, AWritePastTheFileSizeLimitIsShortAndDoesNotKill) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    FileHandle out;
    if (platform::CreateFile("limited.bin", out) != 0) _exit(4);
    std::string data(5000, 'x');
    std::size_t put = 0;
    int result = platform::BlockWrite(out, data.data(), data.size(), put);
    _exit(result == 0 && put == 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(Host("limited.bin")).size(), 1000u);
}

TEST_F(DosIoTest, ReadsGoOnUntilTheCountOrTheEnd) {
  // Each read of a packet socket gives one packet, as a slow device would.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  for (const char* packet : {"abc", "defg", "hi"})
    ASSERT_EQ(write(pair[1], packet, strlen(packet)), (ssize_t)strlen(packet));
  close(pair[1]);
  char buffer[64] = {};
  std::size_t got = 0;
  ASSERT_EQ(platform::BlockRead(pair[0], buffer, 6, got), 0);
  EXPECT_EQ(std::string(buffer, got), "abcdef");
  ASSERT_EQ(platform::BlockRead(pair[0], buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "hi");
  close(pair[0]);
}

TEST_F(DosIoTest, ModificationTimeAndSameFile) {
  Write("My Source.txt", "s");
  Write("other.txt", "o");
  ASSERT_EQ(link(Host("other.txt").c_str(), Host("hard.txt").c_str()), 0);
  timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("My Source.txt").c_str(), times, 0), 0);
  FileHandle in, out;
  ASSERT_EQ(platform::OpenExisting("MYSOUR~1.TXT", Access::kReadOnly, in), 0);
  ASSERT_EQ(platform::CreateFile("copy.txt", out), 0);
  // A source touched while open: the copy keeps the time its open found, so
  // it never looks as new as a change it may hold only in part.
  timespec later[2] = {{0, UTIME_OMIT}, {1234567999, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("My Source.txt").c_str(), later, 0), 0);
  ASSERT_EQ(platform::CopyModificationTime(in, out), 0);
  ASSERT_EQ(platform::FlushAndDropCache(out), 0);
  platform::CloseFile(in);
  platform::CloseFile(out);
  struct stat st {};
  ASSERT_EQ(stat(Host("copy.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

  EXPECT_TRUE(platform::SameHostFile("MYSOUR~1.TXT", Host("My Source.txt")));
  EXPECT_TRUE(platform::SameHostFile(Dos("other.txt"), "hard.txt"));
  EXPECT_FALSE(platform::SameHostFile("other.txt", "copy.txt"));
  EXPECT_FALSE(platform::SameHostFile("missing.txt", "missing.txt"));
}

// A probe answers what OpenExisting would, and tells which host file is
// there even when it does not open, so the copy run can tell a file from
// itself under another name.
TEST_F(DosIoTest, AProbeTellsSizeIdentityAndWhetherTheFileOpens) {
  Write("data.bin", std::string(1234, 'd'));
  Write("other.bin", "o");
  MakeDir("dir");
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  ASSERT_EQ(link(Host("data.bin").c_str(), Host("hard.bin").c_str()), 0);
  ASSERT_EQ(symlink("data.bin", Host("soft.bin").c_str()), 0);
  ASSERT_EQ(symlink("gone.bin", Host("dangling.bin").c_str()), 0);
  struct Case {
    const char* path;
    int result;
    bool exists, opens;
    std::int64_t size;
    bool sameAsData;
  };
  const Case cases[] = {
      {"DATA.BIN", 0, true, true, 1234, true},     {"hard.bin", 0, true, true, 1234, true},
      {"SOFT.BIN", 0, true, true, 1234, true},     {"other.bin", 0, true, true, 1, false},
      {"missing.bin", 2, false, false, 0, false},  {"dangling.bin", 2, false, false, 0, false},
      {"nodir\\x.bin", 3, false, false, 0, false}, {"dir", 5, true, false, 0, false},
      {"pipe", 2, true, false, 0, false},  // no writer: never waits for one
      {"E:\\X.BIN", 15, false, false, 0, false},
  };
  platform::FileProbe data;
  ASSERT_EQ(platform::ProbeFile("data.bin", data), 0);
  for (const Case& c : cases) {
    platform::FileProbe probe;
    EXPECT_EQ(platform::ProbeFile(c.path, probe), c.result) << c.path;
    EXPECT_EQ(platform::LastResult(), c.result) << c.path;
    EXPECT_EQ(probe.Exists, c.exists) << c.path;
    EXPECT_EQ(probe.Opens, c.opens) << c.path;
    EXPECT_EQ(probe.Size, c.size) << c.path;
    EXPECT_EQ(platform::SameFile(probe, data), c.sameAsData) << c.path;
    EXPECT_EQ(platform::SameHostFile(c.path, "data.bin"), c.sameAsData) << c.path;
  }
  platform::FileProbe missing;
  platform::ProbeFile("missing.bin", missing);
  EXPECT_FALSE(platform::SameFile(missing, missing));
  if (geteuid() != 0) {
    // Unreadable: it does not open, but it is still the file it is.
    ASSERT_EQ(chmod(Host("other.bin").c_str(), 0200), 0);
    platform::FileProbe locked, again;
    EXPECT_EQ(platform::ProbeFile("other.bin", locked), 5);
    EXPECT_TRUE(locked.Exists);
    EXPECT_FALSE(locked.Opens);
    platform::ProbeFile("OTHER.BIN", again);
    EXPECT_TRUE(platform::SameFile(locked, again));
  }
}

int OpenDescriptors() { return harness::OpenFileDescriptors(); }

// A keeping probe leaves its descriptor for the next read-only open of that
// file, and for nothing else; a later keeping probe, a search or a reset
// closes one that no open took, so none is ever left behind.
TEST_F(DosIoTest, AKeptProbeServesTheNextReadOnlyOpenAndIsNeverLeftBehind) {
  Write("a.txt", "alpha");
  Write("b.txt", "bravo");
  const int before = OpenDescriptors();
  auto readAll = [](FileHandle handle) {
    char buffer[16];
    std::size_t got = 0;
    platform::BlockRead(handle, buffer, sizeof buffer, got);
    return std::string(buffer, got);
  };
  platform::FileProbe probe;
  ASSERT_EQ(platform::ProbeFile("A.TXT", probe, true), 0);
  EXPECT_EQ(probe.Size, 5);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_EQ(platform::ProbeFile("B.TXT", probe, true), 0);
  EXPECT_EQ(OpenDescriptors(), before + 1) << "the earlier kept probe stayed open";
  // Other files and a read-and-write open leave it where it is.
  FileHandle other, writable, in;
  ASSERT_EQ(platform::OpenExisting("A.TXT", Access::kReadOnly, other), 0);
  ASSERT_EQ(platform::OpenExisting("b.txt", Access::kReadWrite, writable), 0);
  EXPECT_EQ(OpenDescriptors(), before + 3);
  EXPECT_EQ(readAll(other), "alpha");
  EXPECT_EQ(readAll(writable), "bravo");
  platform::CloseFile(other);
  platform::CloseFile(writable);
  ASSERT_EQ(platform::OpenExisting(Dos("b.txt"), Access::kReadOnly, in), 0);
  EXPECT_EQ(OpenDescriptors(), before + 1) << "the open did not take the kept descriptor";
  EXPECT_EQ(platform::HandleName(in), Dos("b.txt"));
  EXPECT_EQ(readAll(in), "bravo");
  ASSERT_EQ(platform::CloseFile(in), 0);
  EXPECT_EQ(OpenDescriptors(), before);

  ASSERT_EQ(platform::ProbeFile("A.TXT", probe, true), 0);
  platform::SearchRec search;
  platform::FindFirst("*.*", platform::kArchive, search);
  EXPECT_EQ(OpenDescriptors(), before) << "a search left the kept descriptor open";
  ASSERT_EQ(platform::ProbeFile("A.TXT", probe, true), 0);
  platform::ResetFileServices();
  EXPECT_EQ(OpenDescriptors(), before) << "a reset left the kept descriptor open";
  // A probe that does not keep closes what it opened.
  ASSERT_EQ(platform::ProbeFile("A.TXT", probe), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Files are opened without waiting for a fifo's other end; a write to a
// fifo whose reader is slow must then wait for it, not fail.
// The look at a destination that is created when absent: while the names
// met are new the look is the create (one host call) and CreateFile takes
// its descriptor; once something was there, names are looked at first
// until a look finds nothing. Whatever is there is looked at as ProbeFile
// does and left as it was; a link to nothing is still refused.
TEST_F(DosIoTest, AProbeToCreateMakesOnlyWhatIsNotThereAndCreateFileTakesIt) {
  Write("old.txt", "keep me");
  Write("target.txt", "linked");
  ASSERT_EQ(symlink("target.txt", Host("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.txt", Host("dangling.txt").c_str()), 0);
  MakeDir("dir.txt");
  struct Case {
    const char* host;
    bool created;  // the probe made it
    bool exists;
    std::int64_t size;
    int create;  // CreateFile's answer, for what is not there
  };
  const Case cases[] = {
      {"new1.txt", true, false, 0, 0},      {"new2.txt", true, false, 0, 0}, {"old.txt", false, true, 7, 0},
      {"new3.txt", false, false, 0, 0},     {"new4.txt", true, false, 0, 0}, {"link.txt", false, true, 6, 0},
      {"dangling.txt", false, false, 0, 5}, {"new5.txt", true, false, 0, 0}, {"dir.txt", false, true, 0, 0},
      {"new6.txt", false, false, 0, 0},     {"new7.txt", true, false, 0, 0}};
  const mode_t saved = umask(022);
  const int before = OpenDescriptors();
  for (const Case& c : cases) {
    const std::string dos = Dos(c.host);
    platform::NameExactly(dos, c.host);
    platform::FileProbe probe;
    platform::ProbeToCreate(dos, probe, 0660);
    EXPECT_EQ(probe.Created, c.created) << c.host;
    EXPECT_EQ(probe.Exists, c.exists) << c.host;
    EXPECT_EQ(probe.Size, c.size) << c.host;
    EXPECT_EQ(OpenDescriptors(), before + (c.created ? 1 : 0)) << c.host;
    if (c.exists) continue;
    FileHandle out;
    ASSERT_EQ(platform::CreateFile(dos, out, 0660), c.create) << c.host;
    if (c.create != 0) continue;
    EXPECT_EQ(OpenDescriptors(), before + 1) << c.host << ": opened twice";
    std::size_t put = 0;
    ASSERT_EQ(platform::BlockWrite(out, "new", 3, put), 0);
    ASSERT_EQ(platform::CloseFile(out), 0);
    EXPECT_EQ(Read(Host(c.host)), "new");
    struct stat st {};
    ASSERT_EQ(stat(Host(c.host).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.host;
  }
  umask(saved);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(Read(Host("old.txt")), "keep me");
  EXPECT_EQ(Read(Host("target.txt")), "linked");
  EXPECT_FALSE(std::filesystem::exists(Host("nowhere.txt")));
}

// A name below a file, or in a directory that is not there, is nothing a
// probe finds, whatever the probe before it found; named exactly or not.
TEST_F(DosIoTest, AProbeWhereNoDirectoryIsFindsNothingAfterOneThatFoundAFile) {
  Write("data.bin", "data");
  for (const bool exactly : {false, true}) {
    for (const char* below : {"DATA.BIN\\COPY.BIN", "NODIR\\COPY.BIN"}) {
      SCOPED_TRACE(std::string(below) + (exactly ? ", named exactly" : ""));
      platform::FileProbe found;
      ASSERT_EQ(platform::ProbeFile("DATA.BIN", found, true), 0);
      ASSERT_TRUE(found.Exists);
      if (exactly) platform::NameExactly(below, "COPY.BIN");
      platform::FileProbe probe;
      EXPECT_NE(platform::ProbeFile(below, probe), 0);
      EXPECT_FALSE(probe.Exists);
      EXPECT_FALSE(platform::SameFile(found, probe));
      EXPECT_NE(platform::ProbeToCreate(below, probe, 0644), 0);
      EXPECT_FALSE(probe.Exists);
      EXPECT_FALSE(probe.Created);
      FileHandle out;
      EXPECT_EQ(platform::CreateFile(below, out), platform::kPathNotFound);
    }
  }
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"data.bin"}));
}

// One file after another in the same directories, while those directories
// are made, removed, renamed and made again under another case: each probe
// and create answers for the directory the DOS path names at that moment,
// never for one that was there before, and nothing is written into a
// directory that was renamed away.
TEST_F(DosIoTest, ProbesAndCreatesFollowDirectoriesThatChangeDuringARun) {
  MakeDir("src");
  Write("src/a.txt", "first a");
  MakeDir("dest");
  auto probe = [](const std::string& path) {
    platform::FileProbe found;
    platform::ProbeFile(path, found);
    return found.Exists ? std::to_string(found.Size) : std::string("absent");
  };
  auto create = [](const std::string& path) {
    std::string host = path.substr(path.rfind('\\') + 1);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    platform::NameExactly(path, host);
    platform::FileProbe found;
    platform::ProbeToCreate(path, found, 0644);
    if (found.Exists) return std::string("there");
    FileHandle out;
    const int code = platform::CreateFile(path, out);
    if (code != 0) return std::to_string(code);
    std::size_t put = 0;
    platform::BlockWrite(out, "new", 3, put);
    platform::CloseFile(out);
    return std::string(found.Created ? "made" : "created");
  };
  EXPECT_EQ(probe("SRC\\A.TXT"), "7");
  EXPECT_EQ(create("DEST\\ONE.TXT"), "made");
  // Renamed away, and another made under the name in another case.
  ASSERT_EQ(rename(Host("src").c_str(), Host("old").c_str()), 0);
  MakeDir("SRC");
  Write("SRC/A.TXT", "second");
  EXPECT_EQ(probe("SRC\\A.TXT"), "6");
  // The name in its first case made again beside it: the directory found
  // last stays the one the name stands for.
  MakeDir("src");
  Write("src/a.txt", "third!!!");
  EXPECT_EQ(probe("SRC\\A.TXT"), "6");
  EXPECT_EQ(probe("SRC\\a.txt"), "6");
  ASSERT_EQ(std::filesystem::remove_all(Host("src")), 2u);
  ASSERT_EQ(rename(Host("dest").c_str(), Host("was").c_str()), 0);
  EXPECT_EQ(create("DEST\\TWO.TXT"), "3");
  MakeDir("dest");
  EXPECT_EQ(create("DEST\\THREE.TXT"), "made");
  // Removed: nothing to find, nothing made; made again: found.
  ASSERT_EQ(std::filesystem::remove_all(Host("SRC")), 2u);
  EXPECT_EQ(probe("SRC\\A.TXT"), "absent");
  EXPECT_EQ(probe("NEW\\A.TXT"), "absent");
  MakeDir("new");
  Write("new/a.txt", "made later");
  EXPECT_EQ(probe("NEW\\A.TXT"), "10");
  EXPECT_EQ(probe("OLD\\A.TXT"), "7");
  EXPECT_EQ(HostNames("was"), (std::vector<std::string>{"one.txt"}));
  EXPECT_EQ(HostNames("dest"), (std::vector<std::string>{"three.txt"}));
  EXPECT_EQ(Read(Host("dest/three.txt")), "new");
}

// A made descriptor that no CreateFile of its path takes is closed by the
// next search or reset, and a CreateFile of another path creates its own.
TEST_F(DosIoTest, AProbeToCreatesDescriptorIsNeverLeftBehind) {
  const int before = OpenDescriptors();
  platform::FileProbe probe;
  platform::NameExactly(Dos("a.txt"), "a.txt");
  platform::ProbeToCreate(Dos("a.txt"), probe, 0644);
  ASSERT_TRUE(probe.Created);
  FileHandle other;
  ASSERT_EQ(platform::CreateFile("B.TXT", other), 0);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_EQ(platform::CloseFile(other), 0);
  platform::NameExactly(Dos("c.txt"), "c.txt");
  platform::ProbeToCreate(Dos("c.txt"), probe, 0644);
  ASSERT_TRUE(probe.Created);
  platform::SearchRec search;
  platform::FindFirst("*.*", platform::kArchive, search);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DosIoTest, WritesToAFifoWithASlowReaderWaitInsteadOfFailing) {
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  constexpr std::size_t kBytes = 1 << 20;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int fd = open(Host("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0 || write(ready[1], "r", 1) != 1) _exit(2);
    fcntl(fd, F_SETFL, 0);
    std::size_t total = 0;
    char buffer[4096];
    ssize_t got;
    // Until the writer has opened its end, a read finds no writer and gives
    // 0 at once; that is not yet the end of the data.
    int idle = 0;
    while (total < kBytes) {
      got = read(fd, buffer, sizeof buffer);
      if (got == 0) {
        if (total > 0 || ++idle > 10000) break;
        usleep(1000);
        continue;
      }
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        _exit(3);
      }
      total += static_cast<std::size_t>(got);
      usleep(200);  // a slow device
    }
    _exit(total == kBytes ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  FileHandle out;
  ASSERT_EQ(platform::CreateFile("pipe", out), 0);
  std::string data(kBytes, 'p');
  std::size_t put = 0;
  EXPECT_EQ(platform::BlockWrite(out, data.data(), data.size(), put), 0);
  EXPECT_EQ(put, kBytes);
  EXPECT_EQ(platform::CloseFile(out), 0);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader did not get every byte";
}

TEST_F(DosIoTest, FlushWorksOnDevicesToo) {
  FileHandle out;
  ASSERT_EQ(platform::CreateFile("/dev/null", out), 0);
  EXPECT_EQ(platform::FlushAndDropCache(out), 0);
  platform::CloseFile(out);
}

class TextFileTest : public FileTest {
 protected:
  std::vector<std::string> Lines(const std::string& content) {
    Write("text.bbs", content);
    platform::TextFile file;
    std::vector<std::string> lines;
    EXPECT_EQ(platform::OpenText("TEXT.BBS", file), 0);
    WorkString line;
    while (!platform::TextEof(file)) {
      EXPECT_EQ(platform::ReadTextLine(file, line), 0);
      lines.push_back(line.Str());
    }
    EXPECT_EQ(platform::CloseText(file), 0);
    return lines;
  }
};

TEST_F(TextFileTest, LinesEndAtLfOrCrLfAndKeepTheirFirst255Characters) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(Lines("one\r\ntwo\nthree"), (Texts{"one", "two", "three"}));
  EXPECT_EQ(Lines("a\rb\n\n\r\nlast\n"), (Texts{"a\rb", "", "", "last"}));
  EXPECT_EQ(Lines(""), Texts{});
  EXPECT_EQ(Lines(std::string(300, 'x') + "\r\nnext\n"), (Texts{std::string(255, 'x'), "next"}));
  EXPECT_EQ(Lines(std::string(254, 'y') + "\r\n"), Texts{std::string(254, 'y')});
  EXPECT_EQ(Lines(std::string(255, 'z') + "\r\n"), Texts{std::string(255, 'z')});
  EXPECT_EQ(Lines(std::string(70000, 'w') + "\ntail"), (Texts{std::string(255, 'w'), "tail"}));
}

TEST_F(TextFileTest, ACrLfSplitByTheReadBufferStillEndsTheLine) {
  // 655 lines of 100 bytes, then a line whose CR is the 65536th byte.
  std::string content;
  for (int i = 0; i < 655; ++i) content += std::string(99, 'a') + "\n";
  content += std::string(35, 'z') + "\r\nend\n";
  ASSERT_EQ(content.find('\r'), 65535u);
  std::vector<std::string> lines = Lines(content);
  ASSERT_EQ(lines.size(), 657u);
  EXPECT_EQ(lines[655], std::string(35, 'z'));
  EXPECT_EQ(lines[656], "end");
}

TEST_F(TextFileTest, MissingFilesAndNonFilesDoNotOpen) {
  platform::TextFile file;
  EXPECT_EQ(platform::OpenText("NONE.BBS", file), 2);
  MakeDir("dir.bbs");
  EXPECT_EQ(platform::OpenText("DIR.BBS", file), 5);
  EXPECT_TRUE(platform::TextEof(file));
}

}  // namespace
