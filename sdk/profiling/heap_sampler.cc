/*
 * Counts down allocated bytes per thread to a random point and records the allocation that crosses
 * it: OnAllocation captures the stack, finds or creates the bucket for that stack and size under
 * g_buckets_lock, then ties the block to the bucket in the lock-free table g_live. OnFree looks
 * the block up there and credits the free to the same bucket without taking the lock. Records
 * copies the buckets under the lock while their counters may still move. Buckets are never
 * deleted, which keeps their pointers valid outside the lock.
 */
#include "sdk/profiling/heap_sampler.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "sdk/profiling/sampler_lock.h"
#include "sdk/profiling/stack_key.h"
#include "sdk/profiling/stack_trace.h"

namespace vontra::sdk::profiling::heap {

std::atomic<bool> g_sampling{false};

namespace {

struct Bucket {
  std::vector<uint64_t> stack;
  int64_t size = 0;
  std::atomic<int64_t> alloc_objects{0};
  std::atomic<int64_t> free_objects{0};
};

std::atomic<int64_t> g_rate{kDefaultRate};
std::atomic<int64_t> g_dropped{0};

SamplerLock g_buckets_lock;
std::unordered_map<StackKey, Bucket*, StackKeyHash>& Buckets() {
  // Not destroyed at exit, so allocations made during static destruction still find a valid map.
  static auto* buckets = new std::unordered_map<StackKey, Bucket*, StackKeyHash>();
  return *buckets;
}

// Live sampled blocks: an open-addressed table of (block, bucket), and a counting filter in front
// of it so that a free of an unsampled block usually costs one byte load.
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kTombstone = 1;
constexpr std::size_t kFilterSize = 1 << 16;
struct LiveSlot {
  std::atomic<uintptr_t> block{kEmpty};
  std::atomic<Bucket*> bucket{nullptr};
};
LiveSlot g_live[kMaxLiveSamples];
std::atomic<uint8_t> g_filter[kFilterSize];

// Malloc blocks are 16-byte aligned, so their low four bits carry nothing; the final shift picks
// bits that the multiplication has mixed.
std::size_t HashBlock(uintptr_t p) { return static_cast<std::size_t>((p >> 4) * 0x9E3779B97F4A7C15ULL >> 20); }

bool InsertLive(uintptr_t block, Bucket* bucket) {
  std::size_t i = HashBlock(block) & (kMaxLiveSamples - 1);
  for (std::size_t probes = 0; probes < kMaxLiveSamples / 4; ++probes, i = (i + 1) & (kMaxLiveSamples - 1)) {
    uintptr_t seen = g_live[i].block.load(std::memory_order_relaxed);
    if ((seen == kEmpty || seen == kTombstone) &&
        g_live[i].block.compare_exchange_strong(seen, block, std::memory_order_acq_rel)) {
      // The hook has not yet returned the block to the program, so no free can look for it between
      // these stores.
      g_live[i].bucket.store(bucket, std::memory_order_release);
      g_filter[HashBlock(block) & (kFilterSize - 1)].fetch_add(1, std::memory_order_release);
      return true;
    }
  }
  return false;
}

Bucket* RemoveLive(uintptr_t block) {
  std::size_t i = HashBlock(block) & (kMaxLiveSamples - 1);
  for (std::size_t probes = 0; probes < kMaxLiveSamples / 4; ++probes, i = (i + 1) & (kMaxLiveSamples - 1)) {
    uintptr_t seen = g_live[i].block.load(std::memory_order_acquire);
    if (seen == kEmpty) return nullptr;
    if (seen == block) {
      Bucket* bucket = g_live[i].bucket.load(std::memory_order_acquire);
      // The bucket is read before this store, because another thread may reuse the slot straight
      // after it. A tombstone, unlike kEmpty, does not end a search: if two blocks hash to slot 7
      // and the second sits in slot 8, it is still found once the first is freed.
      g_live[i].block.store(kTombstone, std::memory_order_release);
      g_filter[HashBlock(block) & (kFilterSize - 1)].fetch_sub(1, std::memory_order_release);
      return bucket;
    }
  }
  return nullptr;
}

// Bytes the current thread may still allocate before its next sample; drawn from an exponential
// distribution so that samples form a Poisson process over allocated bytes.
thread_local int64_t t_until_sample = -1;

int64_t NextInterval() {
  const uint64_t random = SamplerRandom();
  const int64_t rate = g_rate.load(std::memory_order_relaxed);
  if (rate <= 1) return 0;
  // The 0.5 keeps u above 0, where the logarithm would be infinite. With u = 0.5 and the default
  // rate, the interval is 363408 bytes.
  const double u = (static_cast<double>(random >> 11) + 0.5) / 9007199254740992.0;
  return static_cast<int64_t>(-std::log(u) * static_cast<double>(rate));
}

}  // namespace

void Enable(int64_t rate) {
  g_rate.store(rate, std::memory_order_relaxed);
  g_sampling.store(true, std::memory_order_release);
}

int64_t Rate() { return g_rate.load(std::memory_order_relaxed); }

void OnAllocation(void* block, std::size_t size) {
  // The map and vectors used below allocate through the same hooks; without the Active check they
  // would re-enter the sampler and want the lock this thread holds.
  if (block == nullptr || SamplerScope::Active()) return;
  if (t_until_sample < 0) t_until_sample = NextInterval();
  t_until_sample -= static_cast<int64_t>(size);
  if (t_until_sample >= 0) return;
  SamplerScope inside;
  // The overshoot is discarded, so a block that spans several intervals still counts as one
  // sample.
  t_until_sample = NextInterval();
  uint64_t frames[kMaxStackDepth];
  const std::size_t depth = CaptureStack(frames, kMaxStackDepth, 0);
  Bucket* bucket = nullptr;
  {
    std::lock_guard lock(g_buckets_lock);
    auto& buckets = Buckets();
    StackKey key{std::vector<uint64_t>(frames, frames + depth), static_cast<uint64_t>(size)};
    auto it = buckets.find(key);
    if (it != buckets.end()) {
      bucket = it->second;
    } else if (buckets.size() < kMaxBuckets) {
      bucket = new Bucket();
      bucket->stack = key.stack;
      bucket->size = static_cast<int64_t>(size);
      buckets.emplace(std::move(key), bucket);
    }
  }
  // The allocation is counted after its block is in the table, so that a later free can be matched
  // to it. A block that finds no slot counts on neither side.
  if (bucket == nullptr || !InsertLive(reinterpret_cast<uintptr_t>(block), bucket)) {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  bucket->alloc_objects.fetch_add(1, std::memory_order_relaxed);
}

void OnFree(void* block) {
  const auto p = reinterpret_cast<uintptr_t>(block);
  if (p == 0 || g_filter[HashBlock(p) & (kFilterSize - 1)].load(std::memory_order_acquire) == 0) return;
  if (Bucket* bucket = RemoveLive(p)) bucket->free_objects.fetch_add(1, std::memory_order_relaxed);
}

std::vector<HeapRecord> Records() {
  SamplerScope inside;
  std::vector<HeapRecord> out;
  std::lock_guard lock(g_buckets_lock);
  out.reserve(Buckets().size());
  for (const auto& [key, bucket] : Buckets()) {
    HeapRecord r;
    r.alloc_objects = bucket->alloc_objects.load(std::memory_order_relaxed);
    // A block may be allocated and freed between the two loads; if 5 allocations were read and
    // then 6 frees, the minimum keeps the live count at 0 instead of -1.
    r.free_objects = std::min(bucket->free_objects.load(std::memory_order_relaxed), r.alloc_objects);
    r.alloc_bytes = r.alloc_objects * bucket->size;
    r.free_bytes = r.free_objects * bucket->size;
    r.stack = bucket->stack;
    out.push_back(std::move(r));
  }
  return out;
}

int64_t Dropped() { return g_dropped.load(std::memory_order_relaxed); }

}  // namespace vontra::sdk::profiling::heap
