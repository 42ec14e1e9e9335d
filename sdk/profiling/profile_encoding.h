// The profiles this process serves, in the pprof format (serialised, not yet compressed): CPU,
// heap (cumulative and delta) and blocking or lock contention (cumulative and delta). Pure
// functions of their inputs apart from symbolization; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/profiling/contention_sampler.h"
#include "sdk/profiling/cpu_profiler.h"
#include "sdk/profiling/delta_contention.h"
#include "sdk/profiling/delta_heap.h"
#include "sdk/profiling/heap_sampler.h"

namespace vontra::sdk::profiling {

std::string EncodeCpuProfile(const CpuProfile& profile);
// Totals since the start: allocations and what of them is still in use, scaled; `default_type`
// picks the value pprof shows first ("inuse_space" for heap, "alloc_space" for allocs).
std::string EncodeHeapProfile(const std::vector<HeapRecord>& records, int64_t rate, int64_t time_nanos,
                              const std::string& default_type, int64_t dropped);
std::string EncodeHeapDelta(const std::vector<HeapDeltaSample>& samples, int64_t rate, int64_t time_nanos,
                            int64_t dropped);
std::string EncodeContentionProfile(const std::vector<ContentionRecord>& records, int64_t cycles_per_second,
                                    int64_t time_nanos, int64_t dropped);
std::string EncodeContentionDelta(const std::vector<ContentionDeltaSample>& samples, int64_t time_nanos,
                                  int64_t dropped);
// `dropped`: samples the profiler could not record (its tables were full), noted in the profile.

}  // namespace vontra::sdk::profiling
