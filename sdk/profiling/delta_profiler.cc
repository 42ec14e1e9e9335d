/*
 * Produces the compressed body of a delta request: it reads the sampler's cumulative records, lets
 * the kind's differ reduce them to the change since the last call, encodes that and compresses it.
 * Each kind has its own instance, so block and mutex requests never share a previous state.
 */
#include "sdk/profiling/delta_profiler.h"

#include "sdk/profiling/contention_sampler.h"
#include "sdk/profiling/heap_sampler.h"
#include "sdk/profiling/profile_encoding.h"

namespace vontra::sdk::profiling {

const char* DeltaProfiler::name() const {
  switch (kind_) {
    case Kind::Heap:
      return "heap";
    case Kind::Block:
      return "block";
    case Kind::Mutex:
      return "mutex";
  }
  return "";
}

std::string DeltaProfiler::filename() const { return std::string(name()) + ".pprof.gz"; }

errors::Result<std::string> DeltaProfiler::Next(int64_t time_nanos) {
  // Held through encoding and compression too: the samples' stacks are views into the differ's
  // map, and the gzip stream is reused by the next request.
  std::lock_guard lock(mu_);
  std::string profile;
  switch (kind_) {
    case Kind::Heap:
      profile = EncodeHeapDelta(heap_.Diff(heap::Records(), heap::Rate()), heap::Rate(), time_nanos, heap::Dropped());
      break;
    case Kind::Block:
      profile = EncodeContentionDelta(contention_.Diff(contention::BlockRecords(), contention::CyclesPerSecond()),
                                      time_nanos, contention::Dropped());
      break;
    case Kind::Mutex:
      profile = EncodeContentionDelta(contention_.Diff(contention::MutexRecords(), contention::CyclesPerSecond()),
                                      time_nanos, contention::Dropped());
      break;
  }
  return gzip_.Compress(profile);
}

DeltaProfiler& DeltaProfilerOf(DeltaProfiler::Kind kind) {
  // Never destroyed: the server's thread may still answer a request while the process exits.
  static auto* heap = new DeltaProfiler(DeltaProfiler::Kind::Heap);
  // The first call builds all three, whichever kind it asks for; static initialisation makes that
  // safe when threads race.
  static auto* block = new DeltaProfiler(DeltaProfiler::Kind::Block);
  static auto* mutex = new DeltaProfiler(DeltaProfiler::Kind::Mutex);
  switch (kind) {
    case DeltaProfiler::Kind::Heap:
      return *heap;
    case DeltaProfiler::Kind::Block:
      return *block;
    case DeltaProfiler::Kind::Mutex:
      break;
  }
  return *mutex;
}

}  // namespace vontra::sdk::profiling
