/*
 * Finds or makes the entry for a stack and tag by walking a hash chain and comparing the whole
 * key, so stacks that hash alike stay apart. Entries and copied addresses are carved from blocks
 * that are only added, never resized or freed one by one. Lookup may reorder a chain, so even
 * finding a known stack is a write.
 */
#include "sdk/profiling/profile_map.h"

#include <algorithm>
#include <bit>

namespace vontra::sdk::profiling {

// The rotation makes order count: {1, 2} gives 41 * 256 + 82 = 10578 before the tag, {2, 1} gives
// 21033.
uint64_t ProfileMap::Hash(std::span<const uint64_t> stack, uint64_t tag) {
  uint64_t h = 0;
  for (uint64_t x : stack) h = std::rotl(h, 8) + x * 41;
  return std::rotl(h, 8) + tag * 41;
}

ProfileMapEntry& ProfileMap::Lookup(std::span<const uint64_t> stack, uint64_t tag) {
  const uint64_t h = Hash(stack, tag);
  ProfileMapEntry*& head = chains_[h];
  ProfileMapEntry* before = nullptr;
  for (ProfileMapEntry* e = head; e != nullptr; before = e, e = e->next) {
    if (e->tag != tag || !std::ranges::equal(e->stack, stack)) continue;
    if (before != nullptr) {
      // A match on c in a, b, c leaves c, a, b.
      before->next = e->next;
      e->next = head;
      head = e;
    }
    return *e;
  }
  if (entries_left_ == 0) {
    entry_blocks_.push_back(std::make_unique<ProfileMapEntry[]>(kEntriesPerBlock));
    entries_left_ = kEntriesPerBlock;
  }
  ProfileMapEntry* e = &entry_blocks_.back()[kEntriesPerBlock - entries_left_];
  --entries_left_;
  std::span<uint64_t> copy = CarveAddresses(stack.size());
  std::ranges::copy(stack, copy.begin());
  e->stack = copy;
  e->tag = tag;
  e->next = head;
  head = e;
  ++size_;
  return *e;
}

std::span<uint64_t> ProfileMap::CarveAddresses(std::size_t n) {
  if (n == 0) return {};
  if (n > addresses_left_) {
    // A stack longer than a block gets a block of its own size.
    const std::size_t size = std::max(n, kAddressesPerBlock);
    address_blocks_.push_back(std::make_unique<uint64_t[]>(size));
    addresses_left_ = size;
    last_block_size_ = size;
  }
  // Blocks differ in size, so the offset needs last_block_size_: 1024 with 1000 left gives 24.
  uint64_t* start = &address_blocks_.back()[last_block_size_ - addresses_left_];
  addresses_left_ -= n;
  return {start, n};
}

std::vector<const ProfileMapEntry*> ProfileMap::Chain(uint64_t hash) const {
  std::vector<const ProfileMapEntry*> out;
  auto it = chains_.find(hash);
  if (it == chains_.end()) return out;
  for (const ProfileMapEntry* e = it->second; e != nullptr; e = e->next) out.push_back(e);
  return out;
}

}  // namespace vontra::sdk::profiling
