// The presenter's round trip: the probe draws through the console in a real
// pseudo-terminal, the harness's emulator decodes what arrived, and the grid
// must equal the probe's virtual screen cell for cell. This is what catches a
// cell the diffing left stale, a wrong colour order or a stray scroll.
#include "support/pty_harness.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using harness::ExpectedScreen;
using harness::PtyProcess;
using harness::RunOptions;
using platform::ColourDepth;

const char* DepthName(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      return "TrueColour";
    case ColourDepth::k256:
      return "Colours256";
    case ColourDepth::k16:
      return "Colours16";
  }
  return "?";
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// On a failure the bytes the terminal received stay behind for a look.
std::string KeepOutput(const PtyProcess& probe, const std::string& dir) {
  const std::string path = dir + "/output";
  std::ofstream(path, std::ios::binary) << probe.Output();
  return "\nthe terminal's input is kept in " + path;
}

struct ProbeRun {
  ColourDepth Depth;
  int Columns;
  int Rows;
  unsigned Seed;
  int Frames;
  bool Step;
  // After this checkpoint has been compared, the terminal takes a new size
  // (-1: never).
  int ResizeAfter = -1;
  int NewColumns = 0;
  int NewRows = 0;
};

// Runs the probe; with Step, every checkpoint screen is compared as it comes.
void RunProbe(const ProbeRun& run) {
  // Kept when the run fails, for a look at what the terminal received.
  const std::string dir = harness::MakeScratchDir("traxo-roundtrip.").string();
  ASSERT_FALSE(dir.empty());
  const std::string dump = dir + "/screen";

  RunOptions options;
  options.Program = std::string(TRAXO_TEST_BIN_DIR) + "/presenter_probe";
  options.Args = {dump, std::to_string(run.Seed), std::to_string(run.Frames)};
  if (run.Step) options.Args.push_back("step");
  options.Columns = run.Columns;
  options.Rows = run.Rows;
  options.Depth = run.Depth;
  PtyProcess probe(options);
  ASSERT_TRUE(probe.Started()) << probe.StartError();

  int scrolledBefore = 0;
  if (run.Step) {
    for (int n = 0;; ++n) {
      const std::string checkpoint = dump + "." + std::to_string(n);
      probe.WaitFor([&] { return Exists(checkpoint) || Exists(dump); }, 60s);
      if (!Exists(checkpoint)) break;
      ExpectedScreen wanted;
      ASSERT_TRUE(harness::ReadScreenDump(checkpoint, wanted)) << checkpoint;
      if (!probe.WaitFor([&] { return bool(harness::ScreenMatches(probe, wanted, run.Depth)); }, 10s)) {
        FAIL() << "checkpoint " << n << ": " << harness::ScreenMatches(probe, wanted, run.Depth).message()
               << KeepOutput(probe, dir);
      }
      unlink(checkpoint.c_str());
      if (n == run.ResizeAfter) {
        probe.Resize(run.NewColumns, run.NewRows);
        // The emulator itself may push rows off when it shrinks; only what
        // the program makes it scroll afterwards counts.
        scrolledBefore = probe.ScrolledRows();
      }
      probe.SendKeys("n");
    }
  }

  const harness::ExitStatus status = probe.WaitExit(120s);
  ASSERT_TRUE(status.Exited && status.Code == 0) << status << "\n" << probe.ScreenText();
  ExpectedScreen wanted;
  ASSERT_TRUE(harness::ReadScreenDump(dump, wanted)) << dump;
  const ::testing::AssertionResult same = harness::ScreenMatches(probe, wanted, run.Depth);
  if (!same) {
    ADD_FAILURE() << "the final screen: " << same.message() << KeepOutput(probe, dir);
    return;
  }
  EXPECT_EQ(probe.ScrolledRows(), scrolledBefore) << "the terminal scrolled";
  EXPECT_FALSE(probe.UsedAlternateScreen());
  if (wanted.CursorColumn <= probe.Columns() && wanted.CursorRow <= probe.Rows()) {
    EXPECT_EQ(probe.CursorColumn(), wanted.CursorColumn);
    EXPECT_EQ(probe.CursorRow(), wanted.CursorRow);
  }
  unlink(dump.c_str());
  rmdir(dir.c_str());
}

struct Size {
  int Columns;
  int Rows;
};

class PresenterRoundTrip : public ::testing::TestWithParam<std::tuple<ColourDepth, Size>> {};

// Every character in every attribute, then random frames, each checkpoint
// compared while the probe waits.
TEST_P(PresenterRoundTrip, EveryCheckpointScreenArrivesWhole) {
  const auto [depth, size] = GetParam();
  RunProbe({depth, size.Columns, size.Rows, 1000u + static_cast<unsigned>(size.Rows), 300, true});
}

INSTANTIATE_TEST_SUITE_P(DepthsAndSizes, PresenterRoundTrip,
                         ::testing::Combine(::testing::Values(ColourDepth::kTrueColour, ColourDepth::k256,
                                                              ColourDepth::k16),
                                            ::testing::Values(Size{80, 50}, Size{80, 25}, Size{60, 20})),
                         [](const ::testing::TestParamInfo<PresenterRoundTrip::ParamType>& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(DepthName(std::get<0>(info.param))) + "_" +
                                  std::to_string(size.Columns) + "x" + std::to_string(size.Rows);
                         });

// Long random sequences with no pause: frames pile up behind the frame-rate
// cap and only the last screen is compared.
TEST(PresenterRoundTripUnpaused, RandomSequencesEndOnTheProgramsScreen) {
  const ProbeRun runs[] = {
      {ColourDepth::kTrueColour, 80, 50, 1, 3000, false},
      {ColourDepth::kTrueColour, 80, 25, 2, 3000, false},
      {ColourDepth::k256, 80, 50, 3, 3000, false},
      {ColourDepth::k16, 80, 25, 4, 3000, false},
      {ColourDepth::k16, 60, 20, 5, 3000, false},
      {ColourDepth::kTrueColour, 100, 60, 6, 3000, false},  // larger than any mode
  };
  for (const ProbeRun& run : runs) {
    SCOPED_TRACE(std::string(DepthName(run.Depth)) + " " + std::to_string(run.Columns) + "x" +
                 std::to_string(run.Rows) + " seed " + std::to_string(run.Seed));
    RunProbe(run);
  }
}

}  // namespace

// A terminal that changes size between frames (a shrink cuts the screen, a
// growth uncovers rows and columns the presenter never drew) shows every
// later checkpoint whole.
TEST(PresenterRoundTripResized, LaterFramesFitTheNewSize) {
  const ProbeRun runs[] = {
      {ColourDepth::kTrueColour, 80, 50, 7, 200, true, 5, 60, 20},
      {ColourDepth::k256, 60, 20, 8, 200, true, 40, 100, 60},
      {ColourDepth::k16, 80, 25, 9, 200, true, 40, 80, 50},
  };
  for (const ProbeRun& run : runs) {
    SCOPED_TRACE(std::string(DepthName(run.Depth)) + " " + std::to_string(run.Columns) + "x" +
                 std::to_string(run.Rows) + " to " + std::to_string(run.NewColumns) + "x" +
                 std::to_string(run.NewRows));
    RunProbe(run);
  }
}
