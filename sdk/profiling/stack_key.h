// StackKey: a captured stack with a tag, as the key of the samplers' tables. Plain value.
#pragma once

#include <cstdint>
#include <vector>

namespace vontra::sdk::profiling {

struct StackKey {
  std::vector<uint64_t> stack;
  uint64_t tag = 0;
  bool operator==(const StackKey&) const = default;
};

struct StackKeyHash {
  std::size_t operator()(const StackKey& k) const {
    uint64_t h = k.tag * 0x9E3779B97F4A7C15ULL;
    for (uint64_t x : k.stack) h = (h ^ x) * 0x100000001B3ULL;
    return static_cast<std::size_t>(h);
  }
};

}  // namespace vontra::sdk::profiling
