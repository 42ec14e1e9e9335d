#include "sdk/tracing/export/random_ids.h"

#include <algorithm>
#include <atomic>
#include <random>

namespace vontra::sdk::backend::tracing {
namespace {

// The finaliser of SplitMix64: spreads consecutive inputs over the whole range.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The kernel's random source is asked once per process: seeding from it on every new thread
// costs tens of microseconds, and the RPC server starts threads as calls come in.
uint64_t NextThreadSeed() {
  static std::atomic<uint64_t> state{[] {
    std::random_device device;
    return uint64_t(device()) << 32 | device();
  }()};
  return Mix(state.fetch_add(0x9e3779b97f4a7c15ULL));
}

std::mt19937_64& Generator() {
  thread_local std::mt19937_64 gen(NextThreadSeed());
  return gen;
}

template <size_t N>
void Fill(std::array<uint8_t, N>& out) {
  do {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t v = Generator()();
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
