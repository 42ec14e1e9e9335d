// ProfileMap: the per-stack state of one delta profiler (what was reported last time and what is
// being accumulated now), found by stack and tag. Entries live as long as the map and never
// move, so a pointer to one stays valid. Not synchronised: its profiler's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace vontra::sdk::profiling {

struct ProfileMapEntry {
  std::span<const uint64_t> stack;  // code addresses, innermost first
  uint64_t tag = 0;                 // allocation block size for heap entries, else 0
  int64_t previous[2] = {0, 0};     // values reported by the previous request
  int64_t accumulated[2] = {0, 0};  // values gathered by the current request
  ProfileMapEntry* next = nullptr;  // the rest of the hash chain
};

class ProfileMap {
 public:
  static constexpr std::size_t kEntriesPerBlock = 128;
  static constexpr std::size_t kAddressesPerBlock = 1024;

  // The entry of (stack, tag), made when missing; a match found deeper in its chain moves to the
  // chain's front.
  ProfileMapEntry& Lookup(std::span<const uint64_t> stack, uint64_t tag);

  static uint64_t Hash(std::span<const uint64_t> stack, uint64_t tag);
  // The chain of `hash`, front first (for tests and diagnostics).
  std::vector<const ProfileMapEntry*> Chain(uint64_t hash) const;
  std::size_t size() const { return size_; }
  std::size_t entry_blocks() const { return entry_blocks_.size(); }
  std::size_t address_blocks() const { return address_blocks_.size(); }

 private:
  std::span<uint64_t> CarveAddresses(std::size_t n);

  std::unordered_map<uint64_t, ProfileMapEntry*> chains_;
  std::vector<std::unique_ptr<ProfileMapEntry[]>> entry_blocks_;
  std::size_t entries_left_ = 0;
  std::vector<std::unique_ptr<uint64_t[]>> address_blocks_;
  std::size_t addresses_left_ = 0;
  std::size_t last_block_size_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vontra::sdk::profiling
