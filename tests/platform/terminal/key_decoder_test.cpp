/*
 * Feeds byte sequences with made-up arrival times to the key decoder and compares the PC key bytes
 * that come out. Most tests are tables of cases: each row runs through a decoder of its own, and
 * both the result and the expectation are made readable before they are compared. Times are plain
 * numbers handed in by the test, so the 50 ms limit is checked to the microsecond without
 * sleeping. The last test drives one decoder by hand to look at its state between bytes.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Bytes that arrive together at one moment.
struct Burst {
  std::string bytes;
  // Shared by the whole burst, so no silence passes between its bytes; a gap needs a second burst.
  std::uint64_t atMicros;
};

struct Case {
  const char* what;
  std::vector<Burst> input;
  std::uint64_t idleAt;  // a final look at the clock with no byte; 0: none
  std::string keys;      // PC key bytes, 0 then the scan code for extended keys
};

// A new decoder for each case keeps a held ESC from leaking into the next one. Feed and Idle
// append to the same string, so the result holds the keys in order. Without an idle time, whatever
// is still held at the end stays untold.
std::string Run(const Case& c) {
  platform::KeyDecoder decoder;
  std::string keys;
  for (const Burst& burst : c.input)
    for (char byte : burst.bytes) decoder.Feed(static_cast<std::uint8_t>(byte), burst.atMicros, keys);
  if (c.idleAt != 0) decoder.Idle(c.idleAt, keys);
  return keys;
}

// Makes NULs and control bytes visible in a failure message: "\0H" becomes "<0>H" and ESC becomes
// "<27>". The loop variable is unsigned so that bytes from 128 up don't turn into negative
// numbers.
std::string Printable(const std::string& keys) {
  std::string out;
  for (unsigned char c : keys) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "<" + std::to_string(c) + ">";
    }
  }
  return out;
}

void Check(const std::vector<Case>& cases) {
  // EXPECT lets the remaining rows run after a failure, and the label tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(Printable(Run(c)), Printable(c.keys)) << c.what;
}

// Expectations holding a 0 need the s suffix: as a plain C string, "\0H" would end before its
// first byte.
TEST(KeyDecoder, TerminalVariantsOfTheProgramsKeys) {
  Check({
      {"xterm up", {{"\x1b[A", 1}}, 0, "\0H"s},
      {"xterm down", {{"\x1b[B", 1}}, 0, "\0P"s},
      {"application-mode up", {{"\x1bOA", 1}}, 0, "\0H"s},
      {"application-mode down", {{"\x1bOB", 1}}, 0, "\0P"s},
      {"page up", {{"\x1b[5~", 1}}, 0, "\0I"s},
      {"page down", {{"\x1b[6~", 1}}, 0, "\0Q"s},
      {"xterm home", {{"\x1b[H", 1}}, 0, "\0G"s},
      {"xterm end", {{"\x1b[F", 1}}, 0, "\0O"s},
      {"application-mode home", {{"\x1bOH", 1}}, 0, "\0G"s},
      {"application-mode end", {{"\x1bOF", 1}}, 0, "\0O"s},
      {"tmux/screen/Linux console home", {{"\x1b[1~", 1}}, 0, "\0G"s},
      {"tmux/screen/Linux console end", {{"\x1b[4~", 1}}, 0, "\0O"s},
      {"rxvt home", {{"\x1b[7~", 1}}, 0, "\0G"s},
      {"rxvt end", {{"\x1b[8~", 1}}, 0, "\0O"s},
      {"F7", {{"\x1b[18~", 1}}, 0, "\0A"s},
      {"F10", {{"\x1b[21~", 1}}, 0, "\0D"s},
      {"ctrl up", {{"\x1b[1;5A", 1}}, 0, "\0H"s},
      {"shift down", {{"\x1b[1;2B", 1}}, 0, "\0P"s},
      {"alt page up", {{"\x1b[5;3~", 1}}, 0, "\0I"s},
      {"shift end", {{"\x1b[1;2F", 1}}, 0, "\0O"s},
      {"shift F10", {{"\x1b[21;2~", 1}}, 0, "\0D"s},
      {"rxvt shift page down", {{"\x1b[6$", 1}}, 0, "\0Q"s},
      {"rxvt ctrl home", {{"\x1b[7^", 1}}, 0, "\0G"s},
      {"rxvt ctrl up", {{"\x1bOa", 1}}, 0, "\0H"s},
      {"Linux console F1", {{"\x1b[[A", 1}}, 0, "\0;"s},
      {"Linux console F5", {{"\x1b[[E", 1}}, 0, "\0?"s},
      {"left and right arrows", {{"\x1b[D\x1b[C", 1}}, 0, "\0K\0M"s},
      {"insert and delete", {{"\x1b[2~\x1b[3~", 1}}, 0, "\0R\0S"s},
      {"keypad enter", {{"\x1bOM", 1}}, 0, "\r"},
  });
}

TEST(KeyDecoder, PlainBytes) {
  Check({
      {"printable bytes as they are", {{"aZ 9~HP", 1}}, 0, "aZ 9~HP"},
      {"enter as CR", {{"\r", 1}}, 0, "\r"},
      {"enter as LF", {{"\n", 1}}, 0, "\r"},
      {"backspace", {{"\x7f", 1}}, 0, "\b"},
      {"tab and control letters", {{"\t\x01", 1}}, 0, "\t\x01"},
      {"a NUL would fake an extended key", {{"a"s + '\0' + "H", 1}}, 0, "aH"},
      {"keys around a sequence", {{"x\x1b[Ay", 1}}, 0, "x\0Hy"s},
      {"several sequences in one read", {{"\x1b[A\x1b[B\x1bOH\x1b[6~", 1}}, 0, "\0H\0P\0G\0Q"s},
  });
}

// A sequence that means nothing must vanish whole, so most rows end in an ordinary key that has to
// survive. The overlong row shows the limit: ESC, the bracket and 30 of the 40 digits are
// swallowed, then the last 10 digits and the tilde come through as plain keys.
TEST(KeyDecoder, UnknownOrBrokenSequences) {
  Check({
      {"unknown numbered key", {{"\x1b[99~a", 1}}, 0, "a"},
      {"a number too long for any key", {{"\x1b[66666666666666~f", 1}}, 0, "f"},
      {"leading zeros", {{"\x1b[000000000000005~", 1}}, 0, "\0I"s},
      {"a terminal report", {{"\x1b[?1;2cb", 1}}, 0, "b"},
      {"bracketed paste marks", {{"\x1b[200~hi\x1b[201~", 1}}, 0, "hi"},
      {"unknown final", {{"\x1b[Zc", 1}}, 0, "c"},
      {"unknown application-mode key", {{"\x1bOjd", 1}}, 0, "d"},
      {"Linux console prefix, unknown", {{"\x1b[[Ze", 1}}, 0, "e"},
      {"a control byte breaks a sequence", {{"\x1b[1\r", 1}}, 0, "\r"},
      {"ESC inside a sequence starts a new one", {{"\x1b[1\x1b[B", 1}}, 0, "\0P"s},
      {"overlong sequence", {{"\x1b[" + std::string(40, '1') + "~", 1}}, 0, std::string(10, '1') + "~"},
  });
}

// The limit is inclusive: from 1000, a look at 50999 is 49999 microseconds later and gives
// nothing, while 51000 gives Esc. Feed applies the same limit before it takes its byte, so a late
// "[A" is two plain keys after Esc.
TEST(KeyDecoder, EscIsAKeyAfter50msOfSilence) {
  Check({
      {"lone ESC after 49 ms is not yet a key", {{"\x1b", 1000}}, 50999, ""},
      {"lone ESC after 50 ms is Esc", {{"\x1b", 1000}}, 51000, "\x1b"},
      {"no look at the clock, no key", {{"\x1b", 1000}}, 0, ""},
      {"a byte 49 ms later continues the sequence", {{"\x1b", 0}, {"[A", 49999}}, 0, "\0H"s},
      {"a byte 50 ms later follows the Esc key", {{"\x1b", 0}, {"[A", 50000}}, 0, "\x1b[A"},
      {"silence counts from the last byte", {{"\x1b", 0}, {"[", 40000}, {"B", 80000}}, 0, "\0P"s},
      {"two ESCs: Esc, then one held", {{"\x1b\x1b", 0}}, 0, "\x1b"},
      {"two ESCs, then silence", {{"\x1b\x1b", 0}}, 50000, "\x1b\x1b"},
      {"ESC and a letter (Alt): Esc, then the letter", {{"\x1bx", 0}}, 0, "\x1bx"},
      {"ESC [ left alone: Esc and the bracket", {{"\x1b[", 0}}, 50000, "\x1b["},
      {"a sequence cut short is dropped", {{"\x1b[1;", 0}}, 50000, ""},
      {"Esc then a key after the time out", {{"\x1b", 0}, {"q", 70000}}, 0, "\x1bq"},
  });
}

TEST(KeyDecoder, PendingTellsTheCallerHowLongToWait) {
  platform::KeyDecoder decoder;
  std::string keys;
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed(27, 5000, keys);
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.PendingSince(), 5000u);
  // Each byte of an unfinished sequence restarts the wait, so the time moves from 5000 to 7000.
  decoder.Feed('[', 7000, keys);
  EXPECT_EQ(decoder.PendingSince(), 7000u);
  // One microsecond short of the time out, so the sequence must stay held and still be completed
  // by the A below.
  decoder.Idle(7000 + platform::kEscTimeoutMicros - 1, keys);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed('A', 8000, keys);
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(keys, "\0H"s);
}

}  // namespace
