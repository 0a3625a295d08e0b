// The key decoder on any bytes at any pace. The input is pairs: a gap byte
// (the silence before the byte, finely stepped around the Esc timeout, with
// an idle look at the clock now and then) and the byte itself.
//
// What must hold whatever the terminal sends:
//  - every 0 the decoder gives is followed by a scan code of a key it knows,
//    so the selector never reads half an extended key;
//  - a stream without ESC comes out byte for byte, but for the three
//    translations (CR and LF to 13, DEL to 8, NUL dropped);
//  - once the timeout has passed in silence nothing is held any more, and a
//    cursor key sent then decodes as that key whatever came before;
//  - at most two key bytes come out per byte fed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/key_decoder.h"

namespace {

using platform::kEscTimeoutMicros;
using platform::KeyDecoder;

bool KnownScanCode(std::uint8_t scan) {
  return (scan >= 59 && scan <= 68) ||  // F1 to F10
         scan == 71 || scan == 72 || scan == 73 || scan == 75 || scan == 77 || scan == 79 || scan == 80 ||
         scan == 81 || scan == 82 || scan == 83 ||  // Home Up PgUp Left Right End Down PgDn Ins Del
         scan == 133 || scan == 134;                // F11 F12
}

std::string Printable(const std::string& bytes) {
  std::string out;
  char code[8];
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(code, sizeof code, "<%u>", c);
      out += code;
    }
  }
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& keys) {
  std::fprintf(stderr, "key decoder: %s\nkeys: %s\n", what, Printable(keys).c_str());
  std::abort();
}

// Gap bytes: 0-199 step by a quarter of a millisecond (0 to 49.75 ms, all
// short of the timeout), 200-249 by a millisecond from the timeout on, and
// the rest stand for long pauses; odd values above 200 also look at the
// clock once before the byte comes.
std::uint64_t GapMicros(std::uint8_t gap) {
  if (gap < 200) return gap * 250u;
  if (gap < 250) return kEscTimeoutMicros + (gap - 200u) * 1000u;
  return 1000000u * (gap - 249u);
}

void CheckScanCodes(const std::string& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != '\0') continue;
    if (i + 1 >= keys.size()) Fail("a 0 ends the keys", keys);
    if (!KnownScanCode(static_cast<std::uint8_t>(keys[i + 1]))) Fail("a 0 before an unknown scan code", keys);
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder decoder;
  std::string keys;
  std::string plain;  // what a stream without ESC must give
  bool sawEsc = false;
  std::uint64_t now = 1000000;
  std::size_t fed = 0;

  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t gap = data[i];
    const std::uint8_t byte = data[i + 1];
    now += GapMicros(gap);
    if (gap > 200 && gap % 2 == 1) decoder.Idle(now, keys);
    decoder.Feed(byte, now, keys);
    ++fed;
    if (byte == 27) sawEsc = true;
    if (byte == '\r' || byte == '\n') {
      plain += '\r';
    } else if (byte == 0x7F) {
      plain += '\b';
    } else if (byte != 0) {
      plain += static_cast<char>(byte);
    }
  }

  // A look at the clock just short of the timeout keeps what is held; the
  // timeout itself lets it go.
  const bool heldBefore = decoder.Pending();
  const std::uint64_t last = decoder.PendingSince();
  if (heldBefore) {
    decoder.Idle(last + kEscTimeoutMicros - 1, keys);
    if (!decoder.Pending()) Fail("a held sequence let go before the timeout", keys);
  }
  decoder.Idle(std::max(now, last) + kEscTimeoutMicros, keys);
  if (decoder.Pending()) Fail("a sequence still held after the timeout", keys);

  CheckScanCodes(keys);
  if (keys.size() > 2 * fed) Fail("more than two key bytes per byte fed", keys);
  if (!sawEsc && keys != plain) Fail("a stream without ESC changed", keys + " / wanted " + plain);

  // After the silence the decoder is as new: Up arrives as Up.
  const std::size_t before = keys.size();
  const std::uint64_t later = std::max(now, last) + 2 * kEscTimeoutMicros;
  for (char c : std::string("\x1b[A")) decoder.Feed(static_cast<std::uint8_t>(c), later, keys);
  if (keys.substr(before) != std::string("\0H", 2)) Fail("Up after silence did not decode as Up", keys);
  return 0;
}
