#include "platform/terminal/key_decoder.h"

namespace platform {
namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::size_t kLongestSequence = 32;

// PC scan codes, delivered after a 0 byte.
enum Scan : std::uint8_t {
  kF1 = 59,  // F1..F10 are 59..68
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kInsert = 82,
  kDelete = 83,
  kF11 = 133,
  kF12 = 134,
  kNoKey = 0,
};

void AppendScan(std::uint8_t scan, std::string& keys) {
  if (scan == kNoKey) return;
  keys += '\0';
  keys += static_cast<char>(scan);
}

// A byte outside any sequence. Terminals send CR or LF for Enter and DEL for
// Backspace, which the PC reports as 13 and 8. A NUL would pose as the start
// of an extended key, so it is dropped.
void AppendPlain(std::uint8_t byte, std::string& keys) {
  if (byte == '\r' || byte == '\n') {
    keys += '\r';
  } else if (byte == 0x7F) {
    keys += '\b';
  } else if (byte != 0) {
    keys += static_cast<char>(byte);
  }
}

std::uint8_t FunctionKey(int n) {
  if (n >= 1 && n <= 10) return static_cast<std::uint8_t>(kF1 + n - 1);
  if (n == 11) return kF11;
  if (n == 12) return kF12;
  return kNoKey;
}

// The keys named by a final letter, in CSI and SS3 forms alike. Lower-case
// a-d are the arrows with Shift or Ctrl on rxvt-style terminals.
std::uint8_t LetterKey(char final) {
  // One row per key, as the table it is.
  // clang-format off
  switch (final) {
    case 'A': case 'a': return kUp;
    case 'B': case 'b': return kDown;
    case 'C': case 'c': return kRight;
    case 'D': case 'd': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return kNoKey;
  }
  // clang-format on
}

// The VT220 numbered keys, "ESC [ n ~" (rxvt ends modified ones with ^, $ or @).
std::uint8_t NumberedKey(int n) {
  // clang-format off
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: return kF11;
    case 24: return kF12;
    default: return kNoKey;
  }
  // clang-format on
}

bool IsParameter(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool IsIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// A complete sequence: ESC, '[' or 'O', parameters, then `final`. Modifier
// parameters ("1;5") do not change the key.
void AppendSequence(const std::string& held, char final, std::string& keys) {
  const bool ss3 = held[1] == 'O';
  int first = 0;
  bool haveFirst = false;
  for (std::size_t i = 2; i < held.size(); ++i) {
    const char c = held[i];
    if (c >= '0' && c <= '9') {
      // A number past any key's stays past it, and never overflows.
      if (!haveFirst && first < 1000) first = first * 10 + (c - '0');
    } else if (c == ';') {
      haveFirst = true;
    } else {
      return;  // private marker or intermediate: a report, not a key
    }
  }
  if (ss3 && final == 'M') {  // keypad Enter in application mode
    keys += '\r';
    return;
  }
  if (!ss3 && (final == '~' || final == '^' || final == '@' || final == '$')) {
    AppendScan(NumberedKey(first), keys);
    return;
  }
  AppendScan(LetterKey(final), keys);
}

}  // namespace

// A held sequence that has waited its time out: a lone ESC is the Esc key, ESC
// and one more byte is Esc and that byte; a longer broken sequence is dropped.
void KeyDecoder::Finish(std::string& keys) {
  if (held_.size() <= 2) {
    keys += static_cast<char>(kEsc);
    if (held_.size() == 2) AppendPlain(static_cast<std::uint8_t>(held_[1]), keys);
  }
  held_.clear();
}

void KeyDecoder::Idle(std::uint64_t nowMicros, std::string& keys) {
  if (Pending() && nowMicros - heldSince_ >= kEscTimeoutMicros) Finish(keys);
}

void KeyDecoder::Feed(std::uint8_t byte, std::uint64_t nowMicros, std::string& keys) {
  Idle(nowMicros, keys);
  if (held_.empty()) {
    if (byte == kEsc) {
      held_ = static_cast<char>(kEsc);
      heldSince_ = nowMicros;
    } else {
      AppendPlain(byte, keys);
    }
    return;
  }

  // The silence is measured from the last byte of the sequence.
  heldSince_ = nowMicros;
  if (held_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      held_ += static_cast<char>(byte);
      return;
    }
    // ESC before anything that starts no sequence (another ESC, an Alt
    // combination): the Esc key, then the byte on its own.
    held_.clear();
    keys += static_cast<char>(kEsc);
    Feed(byte, nowMicros, keys);
    return;
  }

  // The Linux console sends F1..F5 as ESC [ [ A..E.
  if (held_ == "\x1b[" && byte == '[') {
    held_ += '[';
    return;
  }
  if (held_ == "\x1b[[") {
    if (byte >= 'A' && byte <= 'E') AppendScan(FunctionKey(byte - 'A' + 1), keys);
    held_.clear();
    return;
  }

  // rxvt ends Shift-modified numbered keys with '$', which is otherwise an
  // intermediate byte.
  const bool rxvtShift = byte == '$' && held_[1] == '[' && held_.size() > 2;
  if (IsFinal(byte) || rxvtShift) {
    AppendSequence(held_, static_cast<char>(byte), keys);
    held_.clear();
  } else if ((IsParameter(byte) || IsIntermediate(byte)) && held_.size() < kLongestSequence) {
    held_ += static_cast<char>(byte);
  } else {
    // Not part of a sequence after all: what was held is dropped and the byte
    // starts afresh.
    held_.clear();
    Feed(byte, nowMicros, keys);
  }
}

}  // namespace platform
