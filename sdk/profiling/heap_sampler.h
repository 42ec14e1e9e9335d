// The memory profiler: a Poisson-sampled record of the program's allocations (on average one
// sample per `rate` bytes allocated), kept per allocating stack and block size, with the frees
// of sampled blocks. The allocator hooks call OnAllocation and OnFree from any thread; they take
// no lock on the common path. Records may be read from any thread at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vontra::sdk::profiling {

struct HeapRecord {
  int64_t alloc_bytes = 0;
  int64_t free_bytes = 0;
  int64_t alloc_objects = 0;
  int64_t free_objects = 0;
  std::vector<uint64_t> stack;  // innermost first
};

namespace heap {

// Distinct (stack, size) pairs kept (a few hundred bytes each); samples beyond are counted in
// Dropped() and noted in the profiles.
inline constexpr std::size_t kMaxBuckets = 1 << 14;
// Sampled blocks tracked until freed; samples beyond are counted in Dropped().
inline constexpr std::size_t kMaxLiveSamples = 1 << 17;
inline constexpr int64_t kDefaultRate = 512 * 1024;

// True once sampling is on; read by the hooks on every allocation.
extern std::atomic<bool> g_sampling;

// Switches sampling on at `rate` bytes (1 samples every allocation). Once on it stays on.
void Enable(int64_t rate);
int64_t Rate();

// Called by the allocator hooks while sampling is on.
void OnAllocation(void* block, std::size_t size);
void OnFree(void* block);

// Every record, including those whose blocks were all freed.
std::vector<HeapRecord> Records();
// Samples that were not recorded because a bound was reached.
int64_t Dropped();

}  // namespace heap
}  // namespace vontra::sdk::profiling
