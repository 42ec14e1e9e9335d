#include "sdk/profiling/profile_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace vontra::sdk::profiling {
namespace {

// The multiplicative inverse of 41 modulo 2^64, to build stacks whose hashes collide.
uint64_t InverseOf41() {
  uint64_t x = 41;
  for (int i = 0; i < 6; ++i) x *= 2 - 41 * x;
  return x;
}

TEST(ProfileMap, HashFollowsTheRotateAndMultiplyRule) {
  const std::vector<uint64_t> stack = {0x401000, 0x7f0000001234};
  uint64_t h = 0;
  h = std::rotl(h, 8) + 0x401000ULL * 41;
  h = std::rotl(h, 8) + 0x7f0000001234ULL * 41;
  h = std::rotl(h, 8) + 24 * 41;
  EXPECT_EQ(ProfileMap::Hash(stack, 24), h);
  EXPECT_NE(ProfileMap::Hash(stack, 24), ProfileMap::Hash(stack, 0));
}

TEST(ProfileMap, CollidingStacksAreKeptApartAndAMatchMovesToTheFront) {
  // [a, b] and [0, b'] hash alike when 41·b' = rotl(41·a, 8) + 41·b.
  const uint64_t a = 0x1234, b = 0x5678;
  const std::vector<uint64_t> first = {a, b};
  const std::vector<uint64_t> second = {0, b + InverseOf41() * std::rotl(a * 41, 8)};
  const uint64_t h = ProfileMap::Hash(first, 7);
  ASSERT_EQ(ProfileMap::Hash(second, 7), h);

  ProfileMap map;
  ProfileMapEntry& e1 = map.Lookup(first, 7);
  e1.previous[0] = 11;
  ProfileMapEntry& e2 = map.Lookup(second, 7);
  EXPECT_NE(&e1, &e2);
  EXPECT_EQ(e2.previous[0], 0);
  EXPECT_EQ(map.Chain(h), (std::vector<const ProfileMapEntry*>{&e2, &e1}));  // new entries go first

  EXPECT_EQ(&map.Lookup(first, 7), &e1);
  EXPECT_EQ(map.Chain(h), (std::vector<const ProfileMapEntry*>{&e1, &e2}));
  EXPECT_EQ(&map.Lookup(first, 7), &e1);  // already first: stays
  EXPECT_EQ(map.Chain(h).front(), &e1);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(e1.previous[0], 11);
}

TEST(ProfileMap, EqualStackWithAnotherTagIsAnotherEntry) {
  ProfileMap map;
  const std::vector<uint64_t> stack = {1, 2, 3};
  EXPECT_NE(&map.Lookup(stack, 16), &map.Lookup(stack, 32));
  EXPECT_EQ(&map.Lookup(stack, 16), &map.Lookup(stack, 16));
  EXPECT_EQ(map.size(), 2u);
}

TEST(ProfileMap, EntriesAndStacksAreCarvedFromBlocks) {
  ProfileMap map;
  std::vector<ProfileMapEntry*> entries;
  for (uint64_t i = 0; i < ProfileMap::kEntriesPerBlock; ++i)
    entries.push_back(&map.Lookup(std::vector<uint64_t>{i}, 0));
  EXPECT_EQ(map.entry_blocks(), 1u);
  map.Lookup(std::vector<uint64_t>{999}, 0);
  EXPECT_EQ(map.entry_blocks(), 2u);
  EXPECT_EQ(map.address_blocks(), 1u);  // 129 addresses so far

  // 895 addresses remain in the first block: 890 fit, the next 10 do not.
  map.Lookup(std::vector<uint64_t>(890, 5), 0);
  EXPECT_EQ(map.address_blocks(), 1u);
  map.Lookup(std::vector<uint64_t>(10, 6), 0);
  EXPECT_EQ(map.address_blocks(), 2u);
  // Entries and their stacks never move.
  for (uint64_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i]->stack.size(), 1u);
    EXPECT_EQ(entries[i]->stack[0], i);
  }
}

}  // namespace
}  // namespace vontra::sdk::profiling
