/*
 * Turns cumulative heap records into one sample per stack and block size. A first pass sums the
 * records into map entries, and a second takes the allocation growth against the remembered total
 * and the objects still in use as they stand. Both are then scaled for the sampling rate.
 */
#include "sdk/profiling/delta_heap.h"

#include <tuple>

#include "sdk/profiling/heap_sample_scaling.h"

namespace vontra::sdk::profiling {
namespace {

constexpr int kAllocObjects = 0;
constexpr int kInuseObjects = 1;

bool AllZero(const HeapRecord& r) {
  return r.alloc_bytes == 0 && r.free_bytes == 0 && r.alloc_objects == 0 && r.free_objects == 0;
}

// The average size: 4096 bytes in 4 objects give 1024. The zero case avoids a division by zero.
int64_t BlockSize(const HeapRecord& r) { return r.alloc_objects == 0 ? 0 : r.alloc_bytes / r.alloc_objects; }

}  // namespace

std::vector<HeapDeltaSample> DeltaHeap::Diff(const std::vector<HeapRecord>& records, int64_t rate) {
  // Records with the same stack and block size meet in one entry.
  std::vector<ProfileMapEntry*> entries(records.size(), nullptr);
  for (size_t i = 0; i < records.size(); ++i) {
    const HeapRecord& r = records[i];
    if (AllZero(r)) continue;
    ProfileMapEntry& e = map_.Lookup(r.stack, static_cast<uint64_t>(BlockSize(r)));
    e.accumulated[kAllocObjects] += r.alloc_objects;
    e.accumulated[kInuseObjects] += r.alloc_objects - r.free_objects;
    entries[i] = &e;
  }

  std::vector<HeapDeltaSample> out;
  for (size_t i = 0; i < records.size(); ++i) {
    ProfileMapEntry* e = entries[i];
    if (e == nullptr) continue;
    if (e->accumulated[kAllocObjects] == 0 && e->accumulated[kInuseObjects] == 0) continue;  // written already
    // With 5 allocations remembered, 8 now and 2 freed, the growth is 3 while 6 objects are in
    // use.
    const int64_t diff = e->accumulated[kAllocObjects] - e->previous[kAllocObjects];
    const int64_t inuse = e->accumulated[kInuseObjects];
    // The accumulator holds this request's totals only: left filled, the next request would count
    // them a second time.
    e->accumulated[kAllocObjects] = 0;
    e->accumulated[kInuseObjects] = 0;
    // The remembered total stays as it was, so the entry yields nothing until its allocations
    // reach that total again.
    if (diff < 0) continue;
    e->previous[kAllocObjects] += diff;
    const auto size = static_cast<int64_t>(e->tag);
    HeapDeltaSample s;
    s.stack = e->stack;
    s.block_size = size;
    std::tie(s.alloc_objects, s.alloc_space) = ScaleHeapSample(diff, size * diff, rate);
    std::tie(s.inuse_objects, s.inuse_space) = ScaleHeapSample(inuse, size * inuse, rate);
    // Growth may be zero while objects are still in use; such a sample is kept, and only an
    // entirely zero one is left out.
    if (s.alloc_objects == 0 && s.alloc_space == 0 && s.inuse_objects == 0 && s.inuse_space == 0) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace vontra::sdk::profiling
