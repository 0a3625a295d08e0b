// The overwrite switches end to end: the real program in a terminal copies
// four files into a directory that holds a smaller, an equally large and a
// larger copy of three of them, under each policy.
#include "support/data_files.h"
#include "support/pty_harness.h"
#include "support/scratch_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Digest;
using harness::FileDigest;
using harness::Noise;
using harness::PtyProcess;
using harness::WriteAllTo;

class OverwritePolicy : public harness::ScratchTree {};

TEST_F(OverwritePolicy, EachSwitchReplacesOnlyTheCopiesItShould) {
  struct Case {
    const char* What;
    std::vector<std::string> Switches;
    bool ReplacesSmaller, ReplacesEqual, ReplacesLarger;
  };
  const Case cases[] = {
      {"no switch overwrites always", {}, true, true, true},
      {"-OW overwrites always", {"-OW"}, true, true, true},
      {"-ON never overwrites", {"-ON"}, false, false, false},
      {"-OS overwrites only a smaller copy", {"-OS"}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TearDown();
    SetUp();
    // Every source differs from the copy already there, so a replaced copy shows.
    WriteAllTo(Src() / "SMALLER.DAT", Noise(70'000, 1));
    WriteAllTo(Src() / "EQUAL.DAT", Noise(70'000, 2));
    WriteAllTo(Src() / "LARGER.DAT", Noise(70'000, 3));
    WriteAllTo(Src() / "NEW.DAT", Noise(70'000, 4));
    WriteAllTo(Dest() / "SMALLER.DAT", Noise(69'999, 5));
    WriteAllTo(Dest() / "EQUAL.DAT", Noise(70'000, 6));
    WriteAllTo(Dest() / "LARGER.DAT", Noise(70'001, 7));
    const FileDigest smaller = Digest(Dest() / "SMALLER.DAT"), equal = Digest(Dest() / "EQUAL.DAT"),
                     larger = Digest(Dest() / "LARGER.DAT");

    std::vector<std::string> args = {(Src() / "*.DAT").string(), Dest().string()};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    PtyProcess p(Traxo(args));
    ASSERT_TRUE(p.Started()) << p.StartError();
    const harness::ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited && status.Code == 0) << status << "\n" << p.ScreenText();

    const struct {
      const char* Name;
      bool Replaced;
      FileDigest Before;
    } expected[] = {{"SMALLER.DAT", c.ReplacesSmaller, smaller},
                    {"EQUAL.DAT", c.ReplacesEqual, equal},
                    {"LARGER.DAT", c.ReplacesLarger, larger},
                    {"NEW.DAT", true, {}}};
    for (const auto& e : expected) {
      if (e.Replaced) {
        EXPECT_EQ(harness::HashOf(Dest() / e.Name), harness::HashOf(Src() / e.Name))
            << e.Name << " not copied";
        EXPECT_EQ(fs::file_size(Dest() / e.Name), 70'000u) << e.Name;
      } else {
        EXPECT_EQ(Digest(Dest() / e.Name), e.Before) << e.Name << " was touched";
      }
    }
  }
}

}  // namespace
