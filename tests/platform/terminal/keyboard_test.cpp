#include "platform/terminal/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/system/break.h"
#include "platform/terminal/console.h"

namespace {

using namespace std::string_literals;

std::string ReadKeys(int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += platform::ReadKey();
  return keys;
}

void WriteAllTo(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A pseudo-terminal passes bytes on a moment after they were written.
bool Arrives(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 5000) == 1;
}

class Keyboard : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::ClearScriptedKeys();
    platform::WatchKeys(nullptr);
    platform::KeyboardAttach(-1, false);
  }
};

TEST_F(Keyboard, ScriptedKeysComeInOrderAndEndAsEsc) {
  platform::ScriptKeys("a\0H\r"s);
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(ReadKeys(4), "a\0H\r"s);
  EXPECT_FALSE(platform::KeyPressed());
  char key = 'x';
  EXPECT_FALSE(platform::WaitKey(key));
  // Nobody waits forever at the end of a script.
  EXPECT_EQ(platform::ReadKey(), 27);
}

TEST_F(Keyboard, ScriptedKeysOverrideTheInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::KeyboardAttach(fds[0], false);
  WriteAllTo(fds[1], "pipe");
  platform::ScriptKeys("s");
  EXPECT_EQ(platform::ReadKey(), 's');
  EXPECT_FALSE(platform::KeyPressed());
  platform::ClearScriptedKeys();
  EXPECT_EQ(ReadKeys(4), "pipe");
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Keyboard, APipeGivesItsBytesAsTheyStandAndItsEndIsNoKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::KeyboardAttach(fds[0], false);

  // No decoding: an escape sequence is just its bytes; a 0 and a byte make
  // an extended key by themselves.
  WriteAllTo(fds[1], "\x1b[A\n\0P"s);
  EXPECT_EQ(ReadKeys(6), "\x1b[A\n\0P"s);

  // WaitKey waits for a key that comes later.
  std::thread writer([&] {
    usleep(20000);
    WriteAllTo(fds[1], "q");
  });
  char key = 0;
  EXPECT_TRUE(platform::WaitKey(key));
  EXPECT_EQ(key, 'q');
  writer.join();

  close(fds[1]);
  EXPECT_FALSE(platform::WaitKey(key));
  EXPECT_EQ(platform::ReadKey(), 27);
  close(fds[0]);
}

// The key poll between files asks a terminal only: what a pipe or a file
// holds is left for whoever reads it next (a loop reading a list of names).
TEST_F(Keyboard, APollBetweenFilesLeavesAPipeAndAFileUnread) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::KeyboardAttach(fds[0], false);
  WriteAllTo(fds[1], "next\n");
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_FALSE(platform::KeyPressed());
  char left[8] = {};
  EXPECT_EQ(read(fds[0], left, sizeof left), 5);
  EXPECT_EQ(std::string(left), "next\n");
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Keyboard, FromAFileTheLastKeyIsFollowedByNoKey) {
  char path[] = "/tmp/traxo-keys.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  WriteAllTo(fd, "AN");
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  platform::KeyboardAttach(fd, false);
  EXPECT_EQ(ReadKeys(2), "AN");
  char key = 0;
  EXPECT_FALSE(platform::WaitKey(key));
  close(fd);
  unlink(path);
}

// A pseudo-terminal in raw mode stands for the user's terminal.
class TerminalKeyboard : public Keyboard {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
    platform::KeyboardAttach(slave_, true);
  }
  void TearDown() override {
    Keyboard::TearDown();
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalKeyboard, SequencesAreDecoded) {
  EXPECT_FALSE(platform::KeyPressed());
  WriteAllTo(master_, "x\x1b[A\x1b[21~\r\x1bOF");
  ASSERT_TRUE(Arrives(slave_));
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(ReadKeys(8), "x\0H\0D\r\0O"s);
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(TerminalKeyboard, ALoneEscIsAKeyOnceItsTimeIsUp) {
  WriteAllTo(master_, "\x1b");
  ASSERT_TRUE(Arrives(slave_));
  // KeyPressed settles a held ESC before it answers, so a poll between files
  // sees the Esc key.
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 27);

  WriteAllTo(master_, "\x1b");
  EXPECT_EQ(platform::ReadKey(), 27);
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(TerminalKeyboard, ASequenceSplitAcrossReadsIsStillOneKey) {
  std::thread writer([&] {
    WriteAllTo(master_, "\x1b[");
    usleep(5000);
    WriteAllTo(master_, "6~");
  });
  EXPECT_EQ(ReadKeys(2), "\0Q"s);
  writer.join();
}

TEST_F(TerminalKeyboard, AHungUpTerminalGivesNoKey) {
  WriteAllTo(master_, "k");
  EXPECT_EQ(platform::ReadKey(), 'k');
  close(master_);
  master_ = -1;
  char key = 0;
  EXPECT_FALSE(platform::WaitKey(key));
  EXPECT_FALSE(platform::KeyPressed());
}

// With a watcher on the terminal, a poll between files reads nothing until
// the watcher says input came; once all of it is read the watcher is asked
// to look again, once. Keys are neither lost nor seen twice, and a lone Esc
// that came with them is still told once its time out has passed.
TEST_F(TerminalKeyboard, AWatchedTerminalIsReadOnlyAfterTheWatcherSawInput) {
  static int wakes = 0;
  wakes = 0;
  platform::WatchKeys([] { ++wakes; });
  EXPECT_EQ(platform::WatchedKeysFd(), -1) << "armed before a poll found nothing";
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(platform::WatchedKeysFd(), slave_);
  platform::KeysWaitedFor(true);
  WriteAllTo(master_, "ab\x1b");
  ASSERT_TRUE(Arrives(slave_));
  EXPECT_FALSE(platform::KeyPressed()) << "read before the watcher saw input";
  platform::KeysWaitedFor(false);
  platform::KeysCame();
  EXPECT_EQ(platform::WatchedKeysFd(), -1);
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'b');
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 27);
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(platform::WatchedKeysFd(), slave_);
  // A watcher away from its poll (its frame's write waits for the
  // terminal) has seen nothing: the poll reads for itself.
  WriteAllTo(master_, "d");
  ASSERT_TRUE(Arrives(slave_));
  EXPECT_TRUE(platform::KeyPressed()) << "a key left to a watcher that is not looking";
  EXPECT_EQ(platform::ReadKey(), 'd');
  platform::WatchKeys(nullptr);
  EXPECT_EQ(platform::WatchedKeysFd(), -1);
  WriteAllTo(master_, "c");
  ASSERT_TRUE(Arrives(slave_));
  EXPECT_TRUE(platform::KeyPressed()) << "unwatched, a poll reads at once";
  EXPECT_EQ(platform::ReadKey(), 'c');
}

TEST(KeyboardBreak, CtrlBreakIsNoticedAtAKeyRead) {
  EXPECT_EXIT(
      {
        platform::ConsoleInit(25);
        platform::ScriptKeys("a");
        platform::g_BreakPending = 1;
        platform::KeyPressed();
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        platform::ConsoleInit(25);
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        platform::KeyboardAttach(fds[0], false);
        platform::g_BreakPending = 1;
        platform::ReadKey();
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
