// Shared pieces of the driver tests: a fresh program state on a virtual
// screen, a scratch directory on the real file system, and a report that a
// program ending through ProgramExit leaves on standard error for a death
// test to match.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/catalogue.h"
#include "driver/copy_run.h"
#include "driver/program.h"
#include "driver/settings.h"
#include "platform/dos/files.h"
#include "platform/system/clock.h"
#include "platform/system/command_line.h"
#include "platform/system/disk_space.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "support/golden.h"

namespace driver_test {

// Start values everywhere, an empty screen of `rows` rows, no key waiting,
// a clock that stands still and a disk with room.
inline void FreshProgram(int rows) {
  ResetProgramState();
  platform::ConsoleInit(rows);
  platform::ScriptKeys("");
  platform::SetFakeClock(platform::ClockTime{10, 20, 30, 40}, 1000000);
  platform::SetFakeDiskSpace(1000000000, 500000000);
}

class TempDir {
 public:
  TempDir() {
    // Eight characters, so the directory is seen under its own name.
    char pattern[] = "/tmp/DRXXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    host_ = pattern;
    chmod(host_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Host path of a name inside the directory.
  std::string Host(const std::string& name = "") const { return name.empty() ? host_ : host_ + "/" + name; }
  // The DOS name the program sees for it: C:\TMP\DR...\NAME.
  std::string Dos(const std::string& name = "") const { return platform::ExpandPath(Host(name)); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream out(Host(name), std::ios::binary);
    out << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Host(name)); }
  void MakeDir(const std::string& name) const {
    std::filesystem::create_directories(Host(name));
    chmod(Host(name).c_str(), 0777);
  }

 private:
  std::string host_;
};

// The headline of the error box on the screen (row 5), without its padding;
// empty when no box is there.
inline std::string BoxHeadline() {
  if (golden::CellsText(2, 5, 4) != "\xB3 >>") return "";
  std::string text = golden::CellsText(6, 5, 69);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The number of lines of the box on the screen, from the row of its bottom
// border; 0 when no box is there.
inline int BoxLines() {
  for (int lines = 1; lines <= 10 && lines + 6 <= platform::ScreenRows(); ++lines) {
    if (golden::CellsText(2, lines + 6, 1) == "\xD4") return lines;
  }
  return 0;
}

// What a death test's child reports when the program ends: written by the
// exit hook, matched by the parent.
inline const char* g_exitGolden = nullptr;

inline void ReportExit(int code) {
  std::string row24 = golden::CellsText(1, 24, 20);
  while (!row24.empty() && row24.back() == ' ') row24.pop_back();
  std::string verdict = "none";
  if (g_exitGolden != nullptr) {
    ::testing::AssertionResult match = golden::MatchesGolden(g_exitGolden);
    verdict = match ? "ok" : std::string("DIFFERS ") + match.message();
  }
  std::fprintf(stderr, "exit=%d mode=%d rows=%d row24=<%s> cursor=%d,%d box=%d head=<%s> golden=%s\n", code,
               platform::ScreenMode(), platform::ScreenRows(), row24.c_str(), platform::WhereX(),
               platform::WhereY(), BoxLines(), BoxHeadline().c_str(), verdict.c_str());
}

// Runs the whole program on a command line in the current process (a death
// test's child) and reports at its end.
[[noreturn]] inline void RunAndReport(std::vector<std::string> parameters, const char* golden = nullptr) {
  g_exitGolden = golden;
  platform::SetCommandLine(std::move(parameters));
  platform::SetExitHook(ReportExit);
  RunProgram();
}

}  // namespace driver_test
