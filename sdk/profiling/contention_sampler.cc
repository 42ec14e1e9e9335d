/*
 * Decides which reported waits to keep and adds them up per stack. OnWait makes a separate choice
 * for the blocking and the mutex profile, captures the stack once if either wants it, and adds it
 * to that profile's table. The setters keep g_sampling in step with the two rates. Readers get
 * copies of the cumulative totals; nothing here resets them.
 */
#include "sdk/profiling/contention_sampler.h"

#include <time.h>

#include <mutex>
#include <unordered_map>

#include "sdk/profiling/sampler_lock.h"
#include "sdk/profiling/stack_key.h"
#include "sdk/profiling/stack_trace.h"

namespace vontra::sdk::profiling::contention {

std::atomic<bool> g_sampling{false};

namespace {

// Frames of the sampler and the hook above the waiting code.
constexpr std::size_t kHookFrames = 2;

struct Counts {
  int64_t count = 0;
  int64_t cycles = 0;
};

// Totals per distinct stack. Once the table is full, stacks already in it go on counting, and only
// events with a new stack are dropped.
class Table {
 public:
  void Add(const uint64_t* stack, std::size_t depth, int64_t cycles) {
    std::lock_guard lock(mu_);
    StackKey key{std::vector<uint64_t>(stack, stack + depth), 0};
    auto it = counts_.find(key);
    if (it == counts_.end()) {
      if (counts_.size() >= kMaxStacks) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      it = counts_.emplace(std::move(key), Counts{}).first;
    }
    it->second.count += 1;
    it->second.cycles += cycles;
  }
  std::vector<ContentionRecord> Records() {
    std::vector<ContentionRecord> out;
    std::lock_guard lock(mu_);
    out.reserve(counts_.size());
    for (const auto& [key, c] : counts_) out.push_back({c.count, c.cycles, key.stack});
    return out;
  }
  int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  SamplerLock mu_;
  std::unordered_map<StackKey, Counts, StackKeyHash> counts_;
  std::atomic<int64_t> dropped_{0};
};

// Allocated once and never deleted, so a thread that waits during process exit still finds its
// table.
Table& Block() {
  static auto* t = new Table();
  return *t;
}
Table& Mutex() {
  static auto* t = new Table();
  return *t;
}

std::atomic<int64_t> g_block_rate{0};
std::atomic<int64_t> g_mutex_rate{0};

void Refresh() { g_sampling.store(g_block_rate.load() > 0 || g_mutex_rate.load() > 0, std::memory_order_release); }

}  // namespace

void SetBlockRate(int64_t rate) {
  g_block_rate.store(rate > 0 ? rate : 0);
  Refresh();
}

void SetMutexRate(int64_t rate) {
  if (rate < 0) return;
  g_mutex_rate.store(rate);
  Refresh();
}

int64_t BlockRate() { return g_block_rate.load(); }
int64_t MutexRate() { return g_mutex_rate.load(); }

// Kept out of line because the fixed number of frames skipped below relies on this function having
// a frame of its own.
[[gnu::noinline]] void OnWait(int64_t nanos, bool is_lock) {
  if (SamplerScope::Active() || nanos < 0) return;
  // Each rate is read once, so a concurrent change to 0 cannot slip in between the test and the
  // modulo. With a block rate of 1000, a 250 ns wait is kept when the remainder (0 to 999) is
  // below 250; one of 1000 ns or more is always kept.
  const int64_t block_rate = g_block_rate.load(std::memory_order_relaxed);
  const int64_t mutex_rate = g_mutex_rate.load(std::memory_order_relaxed);
  // A wait of n nanoseconds is kept with probability n / rate, so the kept waits add up to an
  // estimate of all the time spent waiting.
  const bool block =
      block_rate == 1 ||
      (block_rate > 1 &&
       (nanos >= block_rate || static_cast<int64_t>(SamplerRandom() % static_cast<uint64_t>(block_rate)) < nanos));
  // Unlike the blocking choice, this ignores the length of the wait: a rate of 5 keeps one lock
  // wait in five on average.
  const bool mutex = is_lock && mutex_rate > 0 && SamplerRandom() % static_cast<uint64_t>(mutex_rate) == 0;
  if (!block && !mutex) return;
  // From here on, a wait this thread reports, such as one on the table's own lock, returns at the
  // top of OnWait instead of recursing.
  SamplerScope inside;
  uint64_t frames[kMaxStackDepth];
  const std::size_t depth = CaptureStack(frames, kMaxStackDepth, kHookFrames - 1);
  if (block) Block().Add(frames, depth, nanos);
  if (mutex) Mutex().Add(frames, depth, nanos);
}

std::vector<ContentionRecord> BlockRecords() {
  SamplerScope inside;
  return Block().Records();
}
std::vector<ContentionRecord> MutexRecords() {
  SamplerScope inside;
  return Mutex().Records();
}
int64_t Dropped() { return Block().dropped() + Mutex().dropped(); }

// One tick is one nanosecond, which is why OnWait can store its nanoseconds as cycles unchanged.
int64_t CyclesPerSecond() { return 1'000'000'000; }

int64_t NowCycles() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace vontra::sdk::profiling::contention
