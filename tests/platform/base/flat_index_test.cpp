#include "platform/base/flat_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::FlatIndex;

// Keys kept by the test, as an owner keeps them; the index holds their
// positions in `keys`.
struct Owner {
  std::vector<std::string> Keys;
  FlatIndex Index;
  std::uint32_t (*Hash)(const std::string&);

  std::uint32_t Find(const std::string& key) const {
    return Index.Find(Hash(key), [&](std::uint32_t id) { return Keys[id] == key; });
  }
  // The id the index holds for `key` after adding it; `inserted` as the
  // index says.
  std::uint32_t Add(const std::string& key, bool& inserted) {
    const auto id = static_cast<std::uint32_t>(Keys.size());
    const std::uint32_t held = Index.FindOrInsert(
        Hash(key), id, [&](std::uint32_t other) { return Keys[other] == key; }, inserted);
    if (inserted) Keys.push_back(key);
    return held;
  }
};

std::uint32_t Fnv(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

TEST(FlatIndex, FindsEveryKeyItHoldsAndNoOtherWhateverTheHashesShare) {
  struct Case {
    const char* What;
    std::uint32_t (*Hash)(const std::string&);
  };
  const Case cases[] = {
      {"spread hashes", Fnv},
      {"one hash for all", [](const std::string&) { return 7u; }},
      // The last slot of every table size: each probe run wraps to the start.
      {"one hash, the last slot", [](const std::string&) { return 0xFFFFFFFFu; }},
      // Hashes that differ only above the bits a table of this size uses:
      // every probe starts in one slot, and the stored hash tells them apart.
      {"equal low bits", [](const std::string& key) { return Fnv(key) << 20; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Owner owner{{}, {}, c.Hash};
    EXPECT_EQ(owner.Find("absent"), FlatIndex::kNone);  // nothing in it yet
    const int count = c.Hash == Fnv ? 5000 : 300;
    for (int i = 0; i < count; ++i) {
      bool inserted = false;
      const std::string key = "name" + std::to_string(i);
      ASSERT_EQ(owner.Add(key, inserted), static_cast<std::uint32_t>(i)) << key;
      ASSERT_TRUE(inserted) << key;
    }
    EXPECT_EQ(owner.Index.Size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const std::string key = "name" + std::to_string(i);
      ASSERT_EQ(owner.Find(key), static_cast<std::uint32_t>(i)) << key;
      bool inserted = true;
      ASSERT_EQ(owner.Add(key, inserted), static_cast<std::uint32_t>(i)) << key;
      ASSERT_FALSE(inserted) << key;
    }
    EXPECT_EQ(owner.Index.Size(), static_cast<std::size_t>(count));
    EXPECT_EQ(owner.Find("name" + std::to_string(count)), FlatIndex::kNone);
    EXPECT_EQ(owner.Find(""), FlatIndex::kNone);
  }
}

TEST(FlatIndex, TheIdHeldForAKeyIsReplacedThroughTheReferenceAndClearForgetsAll) {
  // Keys equal but for case, as a listing's upper-case index keeps them: one
  // id per form, the owner choosing which.
  const std::vector<std::string> keys = {"first", "second", "FIRST"};
  auto upperHash = [&](std::uint32_t id) {
    std::string upper = keys[id];
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return Fnv(upper);
  };
  auto sameForm = [&](std::uint32_t id) {
    return [&, id](std::uint32_t other) {
      return upperHash(other) == upperHash(id) && keys[other].size() == keys[id].size();
    };
  };
  FlatIndex index;
  index.Reserve(2);
  bool inserted = false;
  for (std::uint32_t id = 0; id < 2; ++id) index.FindOrInsert(upperHash(id), id, sameForm(id), inserted);
  std::uint32_t& held = index.FindOrInsert(upperHash(2), 2, sameForm(2), inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(held, 0u);
  held = 2;
  EXPECT_EQ(index.Find(upperHash(0), sameForm(0)), 2u);
  EXPECT_EQ(index.Find(upperHash(1), sameForm(1)), 1u);
  EXPECT_EQ(index.Size(), 2u);

  index.Clear();
  EXPECT_EQ(index.Size(), 0u);
  EXPECT_EQ(index.Find(upperHash(1), sameForm(1)), FlatIndex::kNone);
  index.FindOrInsert(upperHash(1), 1, sameForm(1), inserted);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(index.Find(upperHash(1), sameForm(1)), 1u);
}

}  // namespace
