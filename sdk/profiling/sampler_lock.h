// SamplerLock: the spin lock of the samplers. They run inside the allocator and the lock hooks,
// where taking a mutex would enter the hooks again. Held only for a few table updates.
#pragma once

#include <atomic>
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

}  // namespace vontra::sdk::profiling
