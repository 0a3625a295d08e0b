// The file selector in the real program: drawn in a pseudo-terminal, driven
// by the bytes a terminal sends or by a scripted standard input, and copying
// only what was tagged.
#include "support/pty_harness.h"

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
class SelectorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/teXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    fs::create_directories(root_ / "SRC");
    fs::create_directories(root_ / "DEST");
    for (int i = 0; i < 45; ++i) {
      std::ofstream(root_ / "SRC" / Name(i), std::ios::binary) << std::string(100 + i, 'a' + i % 26);
    }
    std::ofstream(root_ / "SRC" / "FILES.BBS", std::ios::binary)
        << "F000.TXT     The very first file\r\n"
           "F002.TXT     The third one\r\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    return name;
  }

  RunOptions Options(StdinFrom stdinFrom = StdinFrom::kTerminal) const {
    RunOptions options;
    options.Program = TRAXO_BINARY;
    options.Args = {(root_ / "SRC" / "*.TXT").string(), (root_ / "DEST").string(), "-FFILES.BBS"};
    options.Columns = 80;
    options.Rows = 50;
    options.WorkDir = root_.string();
    options.Stdin = stdinFrom;
    return options;
  }

  std::set<std::string> Copied() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "DEST")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  bool CopiedWhole(int i) const {
    std::ifstream in(root_ / "DEST" / Name(i), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    return content == std::string(100 + i, 'a' + i % 26);
  }

  static bool CursorBarOn(const PtyProcess& p, int row) {
    return p.Cell(3, row).Bg == harness::VgaColour(3) && p.Cell(3, row - 1).Bg != harness::VgaColour(3);
  }

  fs::path root_;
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

TEST_F(SelectorEndToEnd, AScriptedStandardInputMakesTheSameSelection) {
  // The bytes as they stand: Space tags and moves, P is down, Q a page down,
  // D ends the selection like F10.
  const fs::path keys = root_ / "keys";
  std::ofstream(keys, std::ios::binary) << " P Q D";
  RunOptions options = Options(StdinFrom::kFile);
  options.StdinPath = keys.string();
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();

  const harness::ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(Copied(), (std::set<std::string>{"F000.TXT", "F002.TXT", "F042.TXT"}));
  EXPECT_TRUE(CopiedWhole(42));
}

TEST_F(SelectorEndToEnd, AScriptedInputThatEndsEarlyEndsTheSelectionAsEsc) {
  // No "D": the end of the input ends the selection with the tags as they
  // are, and the copy run takes them.
  const fs::path keys = root_ / "keys";
  std::ofstream(keys, std::ios::binary) << "PP ";
  RunOptions options = Options(StdinFrom::kFile);
  options.StdinPath = keys.string();
  PtyProcess p(options);
  ASSERT_TRUE(p.Started()) << p.StartError();

  const harness::ExitStatus status = p.WaitExit();
  ASSERT_TRUE(status.Exited) << status << "\n" << p.ScreenText();
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(Copied(), (std::set<std::string>{"F002.TXT"}));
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
