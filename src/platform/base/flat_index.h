// An open-addressing set of 32-bit ids, each standing for a key kept by the
// owner; the owner supplies the key's hash and an equality test on ids. No
// node per entry, so filling it with 100,000 names costs no allocation each.
// The directory listings index their names with it, the selector its
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

class FlatIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  void Clear() {
    slots_.clear();
    count_ = 0;
  }
  // Room for `count` ids without growing on the way.
  void Reserve(std::size_t count) {
    if (count * 2 > slots_.size()) Rehash(count * 2);
  }
  std::size_t Size() const { return count_; }

  // The id stored for a key equal by `equal`, or kNone.
  template <class Equal>
  std::uint32_t Find(std::uint32_t hash, Equal&& equal) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.Id == kNone) return kNone;
      if (slot.Hash == hash && equal(slot.Id)) return slot.Id;
    }
  }
  // The id stored for an equal key, which the caller may replace; `id` is
  // stored (and `inserted` set) when there is none.
  template <class Equal>
  std::uint32_t& FindOrInsert(std::uint32_t hash, std::uint32_t id, Equal&& equal, bool& inserted) {
    if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.Id == kNone) {
        slot = Slot{id, hash};
        ++count_;
        inserted = true;
        return slot.Id;
      }
      if (slot.Hash == hash && equal(slot.Id)) {
        inserted = false;
        return slot.Id;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t Id = kNone;
    std::uint32_t Hash = 0;
  };

  // At least `atLeast` slots, a power of two, every id placed again.
  void Rehash(std::size_t atLeast) {
    std::size_t size = 16;
    while (size < atLeast) size *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.Id == kNone) continue;
      std::size_t at = slot.Hash & mask;
      while (slots_[at].Id != kNone) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace platform
