// RunStats: the outcome of one step run again and again (for a steady load while profiling): how
// many runs, how many failed, and their latencies as percentiles. It keeps a bounded sample of the
// latencies, so a run of hours takes no more memory than one of seconds. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vontra::tools::host_simulator {

class RunStats {
 public:
  // At most this many latencies are kept; past it, a uniform sample of all of them.
  static constexpr std::size_t kMaxSamples = 1 << 20;

  void Add(std::chrono::steady_clock::duration latency, bool ok);
  std::int64_t runs() const { return runs_; }
  std::int64_t failed() const { return failed_; }
  // "Ran 120 times in 15.0 s (8.0 per second), 0 failed; latency p50 1.2 ms, p90 ..., max ...",
  // with a line feed; `elapsed` is the wall time of all runs.
  std::string Summary(std::chrono::steady_clock::duration elapsed) const;

 private:
  std::int64_t runs_ = 0;
  std::int64_t failed_ = 0;
  std::int64_t max_ns_ = 0;
  std::vector<std::int64_t> samples_ns_;
  std::minstd_rand random_{0x5eed};
};

}  // namespace vontra::tools::host_simulator
