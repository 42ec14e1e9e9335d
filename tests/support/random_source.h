// RandomSource: the seeded draws the fuzz programs build their inputs from. One sequence per
// seed, so that a failure replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace vontra::test_support {

class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) : rng_(seed) {}

  // The next raw 64-bit draw.
  std::uint64_t Next() { return rng_(); }
  // Uniform in [0, n); 0 when n is 0.
  std::size_t Pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // True once in `one_in` draws on average.
  bool Chance(int one_in) { return Pick(static_cast<std::size_t>(one_in)) == 0; }
  // Uniform in [lo, hi).
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

 private:
  std::mt19937_64 rng_;
};

}  // namespace vontra::test_support
