// The file selector in the real program: drawn in a pseudo-terminal, driven
// by the bytes a terminal sends or by a scripted standard input, and copying
// only what was tagged.
#include "support/pty_harness.h"
#include "support/scratch_tree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using harness::PtyProcess;
using harness::RunOptions;
using harness::StdinFrom;
using namespace std::chrono_literals;

constexpr int kStatusRow = 46;  // 50 lines: 39 list rows from row 6

// 45 sources F000.TXT to F044.TXT (more than a page of 39) and a description
// list beside them.
class SelectorEndToEnd : public harness::ScratchTree {
 protected:
  void SetUp() override {
    ScratchTree::SetUp();
    for (int i = 0; i < 45; ++i) {
      std::ofstream(Src() / Name(i), std::ios::binary) << std::string(100 + i, 'a' + i % 26);
    }
    std::ofstream(Src() / "FILES.BBS", std::ios::binary) << "F000.TXT     The very first file\r\n"
                                                            "F002.TXT     The third one\r\n";
  }
  static std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    return name;
  }

  RunOptions Options(StdinFrom stdinFrom = StdinFrom::kTerminal) const {
    RunOptions options = Traxo({(Src() / "*.TXT").string(), Dest().string(), "-FFILES.BBS"});
    options.Stdin = stdinFrom;
    return options;
  }

  std::set<std::string> Copied() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dest())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  bool CopiedWhole(int i) const {
    std::ifstream in(Dest() / Name(i), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    return content == std::string(100 + i, 'a' + i % 26);
  }

  static bool CursorBarOn(const PtyProcess& p, int row) {
    return p.Cell(3, row).Bg == harness::VgaColour(3) && p.Cell(3, row - 1).Bg != harness::VgaColour(3);
  }
};

TEST_F(SelectorEndToEnd, KeysTypedAtTheTerminalTagOnlyTheFilesToCopy) {
  PtyProcess p(Options());
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitForText(3, "File Selector")) << p.ScreenText();
  ASSERT_TRUE(p.WaitForText(6, "--- F000    .TXT      100")) << p.ScreenText();
  EXPECT_TRUE(p.WaitForText(6, "The very first file")) << p.ScreenText();
  EXPECT_TRUE(p.WaitForText(7, "<Description not found>")) << p.ScreenText();
  EXPECT_TRUE(CursorBarOn(p, 6));

  p.SendKeys(" ");  // tags F000, the bar moves to F001
  ASSERT_TRUE(p.WaitForText(6, "-*- F000")) << p.ScreenText();
  p.SendKeys("\x1b[B");  // down to F002
  ASSERT_TRUE(p.WaitFor([&] { return CursorBarOn(p, 8); })) << p.ScreenText();
  p.SendKeys(" ");  // tags F002, the bar moves to F003
  ASSERT_TRUE(p.WaitForText(kStatusRow, "Selected Files:   2  Bytes:         202")) << p.ScreenText();
  p.SendKeys("\x1b[6~");  // a page down: F039 on top, the bar on F042
  ASSERT_TRUE(p.WaitForText(6, "--- F039")) << p.ScreenText();
  ASSERT_TRUE(p.WaitFor([&] { return CursorBarOn(p, 9); })) << p.ScreenText();
  p.SendKeys(" ");
  ASSERT_TRUE(p.WaitForText(9, "-*- F042")) << p.ScreenText();
  ASSERT_TRUE(p.WaitForText(kStatusRow, "Selected Files:   3  Bytes:         344")) << p.ScreenText();
  p.SendKeys("\x1b[21~");  // F10 starts the copy

  const harness::ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(Copied(), (std::set<std::string>{"F000.TXT", "F002.TXT", "F042.TXT"}));
  EXPECT_TRUE(CopiedWhole(0));
  EXPECT_TRUE(CopiedWhole(2));
  EXPECT_TRUE(CopiedWhole(42));
}

TEST_F(SelectorEndToEnd, AScriptedStandardInputSelectsAsTypedKeysDo) {
  struct Case {
    const char* What;
    const char* Keys;  // the bytes as they stand on standard input
    std::set<std::string> Copied;
  };
  const Case cases[] = {
      // Space tags and moves, P is down, Q a page down, D ends the
      // selection like F10: the same selection as the typed keys make.
      {"the same selection as typed", " P Q D", {"F000.TXT", "F002.TXT", "F042.TXT"}},
      // No "D": the end of the input ends the selection with the tags as
      // they are, and the copy run takes them, as after Esc.
      {"an input that ends early", "PP ", {"F002.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& entry : fs::directory_iterator(Dest())) fs::remove(entry.path());
    const fs::path keys = root_ / "keys";
    std::ofstream(keys, std::ios::binary) << c.Keys;
    RunOptions options = Options(StdinFrom::kFile);
    options.StdinPath = keys.string();
    PtyProcess p(options);
    ASSERT_TRUE(p.Started()) << p.StartError();

    const harness::ExitStatus status = p.WaitExit();
    ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
    EXPECT_EQ(status.Code, 0);
    EXPECT_EQ(Copied(), c.Copied);
    EXPECT_TRUE(CopiedWhole(2));
  }
}

TEST_F(SelectorEndToEnd, WaitingForAKeyCostsNoProcessorTime) {
  PtyProcess p(Options());
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitForText(kStatusRow, "O.K.")) << p.ScreenText();
  p.Pump(200ms);  // let the last frame go out

  const double before = p.CpuSeconds();
  p.Pump(2000ms);
  const double used = p.CpuSeconds() - before;
  EXPECT_LT(used, 0.05) << "the selector used " << used << " s of processor time while idle";

  p.SendKeys("\x1b");  // a lone Esc: the selection ends with nothing tagged
  const harness::ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status;
  EXPECT_TRUE(Copied().empty());
}

}  // namespace
