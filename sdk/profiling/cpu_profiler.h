// The CPU profiler: while a profile runs, every thread of the process gets a timer on its own CPU
// clock that sends it SIGPROF at kSamplingHz, and the handler records the interrupted stack and
// the thread's profiler labels. One profile runs at a time; Profile may be called from any thread
// and blocks for the profile's duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/errors/result.h"
#include "sdk/profiling/labels.h"

namespace vontra::sdk::profiling {

inline constexpr int kSamplingHz = 100;
// Samples waiting for the collector; a sample finding no free slot is counted as lost.
inline constexpr std::size_t kSampleSlots = 1 << 13;

struct CpuSample {
  std::vector<uint64_t> stack;  // innermost first
  LabelList labels;
  int64_t count = 0;
};

struct CpuProfile {
  std::vector<CpuSample> samples;
  int64_t start_nanos = 0;  // wall clock
  int64_t duration_nanos = 0;
  int64_t lost = 0;  // samples that found the buffer full
};

// Samples the process for `duration`, ending early when `cancelled` returns true. Fails when
// another profile is running or the timers cannot be made.
errors::Result<CpuProfile> ProfileCpu(std::chrono::nanoseconds duration, const std::function<bool()>& cancelled);

}  // namespace vontra::sdk::profiling
