// Turns the bytes a terminal sends into the PC's key bytes. Time is passed in:
// an ESC followed by silence of 50 ms is the Esc key.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint64_t kEscTimeoutMicros = 50000;

class KeyDecoder {
 public:
  // Feeds one byte that arrived at `nowMicros`; appends any keys it completes.
  void Feed(std::uint8_t byte, std::uint64_t nowMicros, std::string& keys);
  // Called when no byte arrived; completes a lone ESC once it has waited long
  // enough.
  void Idle(std::uint64_t nowMicros, std::string& keys);
  // Whether a partial sequence is held (the caller then waits at most until
  // the ESC timeout).
  bool Pending() const { return !held_.empty(); }
  std::uint64_t PendingSince() const { return heldSince_; }

 private:
  void Finish(std::string& keys);
  std::string held_;
  std::uint64_t heldSince_ = 0;
};

}  // namespace platform
