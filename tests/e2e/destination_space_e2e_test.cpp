// The destination drive's figures come from the disk the copies land on: a
// small tmpfs mounted as the destination, in a mount namespace of the run's
// own, must read as 1 MiB on the screen, not as the host root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"
#include "support/screen_checks.h"

namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtyProcess;
using harness::RunOptions;
using harness::WriteAllTo;

constexpr std::int64_t kTmpfsBytes = 1 << 20;
// The shell run inside the new namespace: mounts the tmpfs on DEST, makes
// the directory "$1" in it unless that is empty, then becomes the program
// that follows with its parameters. Nothing of it is seen outside.
constexpr const char* kMountThenRun =
    "mount -t tmpfs -o size=1m tmpfs DEST || exit 120; "
    "if [ -n \"$1\" ]; then mkdir \"DEST/$1\" || exit 121; fi; "
    "shift; exec \"$@\"";

// A figure as the windows group it ("1.048.576") back to a number; -2 when
// the text holds no digit.
std::int64_t Figure(std::string_view text) {
  std::int64_t value = 0;
  bool any = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == '-') {
      return -1;
    }
  }
  return any ? value : -2;
}

// The text of a row after `label`, up to the frame line.
std::string After(const std::string& row, std::string_view label) {
  const std::size_t at = row.find(label);
  if (at == std::string::npos) return "";
  const std::string rest = row.substr(at + label.size());
  return rest.substr(0, rest.find("\u2502"));
}

struct DriveWindow {
  bool Found = false;
  std::int64_t Capacity = -2, Free = -2;
  std::string Verdict;
};

DriveWindow ReadDriveWindow(const PtyProcess& p) {
  DriveWindow window;
  for (int row = 1; row + 3 <= p.Rows(); ++row) {
    if (p.RowText(row).find("Destination Drive C:") == std::string::npos) continue;
    window.Found = true;
    window.Capacity = Figure(After(p.RowText(row + 1), "Drive Capacity:"));
    window.Free = Figure(After(p.RowText(row + 2), "Bytes Free:"));
    window.Verdict = After(p.RowText(row + 3), "Enough free Bytes:");
    while (!window.Verdict.empty() && window.Verdict.back() == ' ') window.Verdict.pop_back();
    break;
  }
  return window;
}

class DestinationSpace : public harness::ScratchTree {
 protected:
  void SetUp() override {
    harness::ScratchTree::SetUp();
    // The same mount in a throw-away namespace tells whether this host lets
    // the test have one.
    const std::string probe =
        "unshare --mount --propagation private /bin/sh -c "
        "'mount -t tmpfs -o size=1m tmpfs \"" +
        Dest().string() + "\"' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
      GTEST_SKIP() << "no private mount namespace with a tmpfs here (it needs root or CAP_SYS_ADMIN)";
    }
  }

  // TRAXO run on a fresh 1 MiB tmpfs over DEST, with `dirInTmpfs` made in it
  // first when not empty.
  RunOptions OnTmpfs(const std::vector<std::string>& args, const std::string& dirInTmpfs = "") const {
    RunOptions options = Traxo({}, 50);
    options.Program = "/usr/bin/unshare";
    options.Args = {"--mount",     "--propagation", "private",  "/bin/sh",   "-c",
                    kMountThenRun, "on-tmpfs",      dirInTmpfs, TRAXO_BINARY};
    options.Args.insert(options.Args.end(), args.begin(), args.end());
    return options;
  }
};

TEST_F(DestinationSpace, TheDriveWindowShowsTheTmpfsAndItsVerdict) {
  constexpr std::int64_t kFirst = 300'000;
  ASSERT_TRUE(harness::WriteDataFile(Src() / "BIG.BIN", 3'000'000, 5));
  WriteAllTo(Src() / "A.TXT", harness::Noise(kFirst, 1));
  WriteAllTo(Src() / "B.TXT", "b");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string DirInTmpfs;
    int Code;
    const char* Verdict;
    std::int64_t LeastFree;  // the free figure may be up to a frame old
  };
  const Case cases[] = {
      // The copy fails on the full tmpfs; at the last block drawn more is
      // left to copy than the tmpfs holds at all, however old the figure.
      {"3 MB to a new file name on the tmpfs", {"SRC/BIG.BIN", "DEST/COPY.BIN"}, "", 101, "NO! LOW SPACE", 0},
      // A.TXT is copied, B.TXT refused (a directory stands in its place):
      // the screen stays at A's last block, and B fits.
      {"the tmpfs itself as the destination directory",
       {"SRC/*.TXT", "DEST"},
       "B.TXT",
       5,
       "YES",
       kTmpfsBytes - kFirst - 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PtyProcess p(OnTmpfs(c.Args, c.DirInTmpfs));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited && status.Code == c.Code) << status << "\n" << p.ScreenText();
    const DriveWindow window = ReadDriveWindow(p);
    ASSERT_TRUE(window.Found) << p.ScreenText();
    EXPECT_EQ(window.Capacity, kTmpfsBytes) << p.ScreenText();
    EXPECT_LE(window.Free, kTmpfsBytes);
    EXPECT_GE(window.Free, c.LeastFree);
    EXPECT_EQ(window.Verdict, c.Verdict) << p.ScreenText();
  }
}

TEST_F(DestinationSpace, TheSelectorShowsTheTmpfsFreeBytes) {
  ASSERT_TRUE(harness::WriteDataFile(Src() / "BIG.BIN", 2'000'000, 5));
  WriteAllTo(Src() / "SMALL.TXT", "small");
  PtyProcess p(OnTmpfs({"SRC/*.*", "DEST", "-F"}));
  ASSERT_TRUE(p.Started()) << p.StartError();
  constexpr int kStatusRow = 46;
  ASSERT_TRUE(p.WaitForText(kStatusRow, "Free on dest. C:   1.048.576")) << p.ScreenText();
  EXPECT_TRUE(p.WaitForText(kStatusRow, "O.K.")) << p.ScreenText();
  p.SendKeys("A");  // every file tagged: 2,000,005 bytes
  EXPECT_TRUE(p.WaitForText(kStatusRow, "FULL")) << p.ScreenText();
  p.SendKeys("N\x1b");  // none tagged, then out: nothing is copied
  const ExitStatus status = p.WaitExit();
  EXPECT_TRUE(status.Exited && status.Code == 0) << status << "\n" << p.ScreenText();
}

}  // namespace
