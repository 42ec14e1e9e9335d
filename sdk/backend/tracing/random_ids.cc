/*
 * Draws random bytes for trace and span IDs from a generator that each thread seeds on first use.
 */
#include "sdk/backend/tracing/random_ids.h"

#include <algorithm>
#include <random>

namespace vontra::sdk::backend::tracing {
namespace {

std::mt19937_64& Generator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device device;  // the kernel's random source
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

template <size_t N>
void Fill(std::array<uint8_t, N>& out) {
  // Draws again in the rare case that all bytes are zero, since tracing standards treat such an ID
  // as invalid.
  do {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t v = Generator()();
      // Lowest byte first; a 16-byte ID takes two draws, an 8-byte ID one.
      for (size_t j = 0; j < 8 && i + j < N; ++j) out[i + j] = uint8_t(v >> (8 * j));
    }
  } while (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace

std::array<uint8_t, 16> NewTraceID() {
  std::array<uint8_t, 16> id{};
  Fill(id);
  return id;
}

std::array<uint8_t, 8> NewSpanID() {
  std::array<uint8_t, 8> id{};
  Fill(id);
  return id;
}

}  // namespace vontra::sdk::backend::tracing
