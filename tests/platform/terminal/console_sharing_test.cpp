// The console shared between the drawing thread and a presenter's thread:
// the presenter gets the screen only where the drawer has left it, whole.
#include "platform/terminal/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::thread::id g_drawnOn;
int g_draws = 0;

void MarkDrawn() {
  ++g_draws;
  g_drawnOn = std::this_thread::get_id();
  const int column = platform::WhereX(), row = platform::WhereY();
  platform::PutText(70, 40, 0x1E, "DRAWN");
  platform::GotoXY(column, row);
}

// What a presenter found when it had the screen.
struct Look {
  bool Pending = true;
  char Cell = 0;
};

// A presenter's look from another thread; false when it did not get the
// screen within a few seconds (then it still waits, and gets it once the
// drawer leaves).
class Presenter {
 public:
  Presenter()
      : done_(std::async(std::launch::async, [this] {
          platform::TakeConsole();
          Look look;
          look.Pending = platform::CurrentPendingDraw() != nullptr;
          look.Cell = static_cast<char>(platform::ScreenCells()[39 * 80 + 69].Char);
          platform::ReleaseConsole();
          return look;
        })) {}
  // A presenter still waiting at the end gets the screen then.
  ~Presenter() {
    if (done_.valid() && !GotIt(0ms)) {
      const platform::BlockingCall leave;
      done_.wait();
    }
  }
  bool GotIt(std::chrono::milliseconds within = 5s) {
    return done_.wait_for(within) == std::future_status::ready;
  }
  Look Result() { return done_.get(); }

 private:
  std::future<Look> done_;
};

class ConsoleSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ConsoleInit(50);
    g_draws = 0;
    g_drawnOn = {};
  }
  void TearDown() override {
    platform::SetPendingDraw(nullptr);
    platform::UnshareConsole();
  }
};

TEST_F(ConsoleSharing, AWatchedScreenIsDrawnBeforeACallThatBlocksAndIsThePresentersDuringIt) {
  platform::ShareConsole(true, nullptr);
  platform::SetPendingDraw(MarkDrawn);
  {
    const platform::BlockingCall blocking;
    Presenter presenter;
    ASSERT_TRUE(presenter.GotIt());
    const Look look = presenter.Result();
    EXPECT_FALSE(look.Pending);
    EXPECT_EQ(look.Cell, 'D');
  }
  EXPECT_EQ(g_draws, 1);
  EXPECT_EQ(g_drawnOn, std::this_thread::get_id()) << "drawn by the presenter, not before the call";
}

TEST_F(ConsoleSharing, WithNobodyWatchingACallThatBlocksLeavesTheDrawingPending) {
  platform::ShareConsole(false, nullptr);
  platform::SetPendingDraw(MarkDrawn);
  { const platform::BlockingCall blocking; }
  EXPECT_EQ(g_draws, 0);
  EXPECT_EQ(platform::CurrentPendingDraw(), MarkDrawn);
}

TEST_F(ConsoleSharing, AWorkingDrawerHandsTheScreenOverOnlyBetweenWindows) {
  platform::ShareConsole(true, nullptr);
  Presenter presenter;
  // Writing is no point to hand over at; the presenter waits.
  for (int i = 0; i < 1000; ++i) platform::PutText(1, 1, 7, "working");
  platform::SetPendingDraw(MarkDrawn);
  EXPECT_FALSE(presenter.GotIt(0ms));
  // Between windows: once the presenter has asked, it gets the screen, with
  // what was pending drawn first.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!presenter.GotIt(0ms) && std::chrono::steady_clock::now() < deadline) platform::ConsoleYield();
  ASSERT_TRUE(presenter.GotIt(0ms));
  const Look look = presenter.Result();
  EXPECT_FALSE(look.Pending);
  EXPECT_EQ(look.Cell, 'D');
  EXPECT_EQ(g_drawnOn, std::this_thread::get_id());
}

TEST_F(ConsoleSharing, NestedCallsLeaveTheScreenUntilTheOutermostReturns) {
  platform::ShareConsole(true, nullptr);
  {
    const platform::BlockingCall outer;
    { const platform::BlockingCall inner; }
    Presenter presenter;
    EXPECT_TRUE(presenter.GotIt()) << "the inner call's end took the screen back";
  }
  // Back with the drawer: a presenter waits until the next call.
  Presenter presenter;
  EXPECT_FALSE(presenter.GotIt(50ms));
  {
    const platform::BlockingCall next;
    ASSERT_TRUE(presenter.GotIt());
  }
}

}  // namespace
