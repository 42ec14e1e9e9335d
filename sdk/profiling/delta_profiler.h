// DeltaProfiler: one delta endpoint (heap, block or mutex), process-wide. Each request reads the
// profiler's records, reports what changed since the previous request and compresses it with the
// endpoint's own gzip stream; requests are serialised by the endpoint's lock, so each sees the
// state the previous one left. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "sdk/profiling/delta_contention.h"
#include "sdk/profiling/delta_heap.h"
#include "sdk/profiling/gzip_compressor.h"

namespace vontra::sdk::profiling {

class DeltaProfiler {
 public:
  enum class Kind { Heap, Block, Mutex };

  explicit DeltaProfiler(Kind kind) : kind_(kind) {}

  // "heap", "block" or "mutex".
  const char* name() const;
  // The file name the body is sent as: the name and ".pprof.gz".
  std::string filename() const;
  // The compressed delta profile of one request that started at `time_nanos`.
  errors::Result<std::string> Next(int64_t time_nanos);

 private:
  const Kind kind_;
  std::mutex mu_;
  GzipCompressor gzip_;
  DeltaHeap heap_;
  DeltaContention contention_;
};

// The three endpoints' profilers.
DeltaProfiler& DeltaProfilerOf(DeltaProfiler::Kind kind);

}  // namespace vontra::sdk::profiling
