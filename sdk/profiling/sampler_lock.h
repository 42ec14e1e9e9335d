// What the samplers share: their spin lock (they run inside the allocator and the lock hooks,
// where taking a mutex would enter the hooks again; held only for a few table updates), the mark
// of a thread that is inside a sampler, and a per-thread random source that needs no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vontra::sdk::profiling {

class SamplerLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// Marks the current thread as inside a sampler, so that allocations and lock waits made by the
// sampler itself are not sampled.
class SamplerScope {
 public:
  SamplerScope() : was_(inside) { inside = true; }
  ~SamplerScope() { inside = was_; }
  SamplerScope(const SamplerScope&) = delete;
  SamplerScope& operator=(const SamplerScope&) = delete;
  static bool Active() { return inside; }

 private:
  static inline thread_local bool inside = false;
  bool was_;
};

// A xorshift generator per thread, seeded from the thread's own address.
inline uint64_t SamplerRandom() {
  static thread_local uint64_t state = 0;
  if (state == 0) state = reinterpret_cast<uintptr_t>(&state) * 0x9E3779B97F4A7C15ULL | 1;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace vontra::sdk::profiling
