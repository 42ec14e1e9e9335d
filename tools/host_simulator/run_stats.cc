/*
 * Collects the latencies of repeated runs and turns them into one line of text. Add updates the
 * counters and the maximum on every run, while the percentiles come from a sample that stops
 * growing at kMaxSamples. Summary sorts a copy, so more runs can be added after it.
 */
#include "tools/host_simulator/run_stats.h"

#include <fmt/format.h>

#include <algorithm>

namespace vontra::tools::host_simulator {

namespace {

std::string Millis(std::int64_t ns) { return fmt::format("{:.3g} ms", static_cast<double>(ns) / 1e6); }

}  // namespace

void RunStats::Add(std::chrono::steady_clock::duration latency, bool ok) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
  ++runs_;
  if (!ok) ++failed_;
  // Kept apart from the sample, which may drop the slowest run.
  max_ns_ = std::max(max_ns_, ns);
  if (samples_ns_.size() < kMaxSamples) {
    samples_ns_.push_back(ns);
    return;
  }
  // Reservoir sampling: every run so far is kept with the same chance.
  const auto slot = std::uniform_int_distribution<std::int64_t>(0, runs_ - 1)(random_);
  // runs_ already counts this run, so at run 2,097,152 the new latency enters the 1,048,576 slots
  // with a chance of one half.
  if (slot < static_cast<std::int64_t>(kMaxSamples)) samples_ns_[static_cast<std::size_t>(slot)] = ns;
}

std::string RunStats::Summary(std::chrono::steady_clock::duration elapsed) const {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string text =
      fmt::format("Ran {} time{} in {:.1f} s ({:.1f} per second), {} failed", runs_, runs_ == 1 ? "" : "s", seconds,
                  seconds > 0 ? static_cast<double>(runs_) / seconds : 0, failed_);
  if (!samples_ns_.empty()) {
    std::vector<std::int64_t> sorted = samples_ns_;
    std::sort(sorted.begin(), sorted.end());
    // The index is rounded down: with 10 samples p90 takes index 8 (0.9 * 9 = 8.1), the second
    // largest.
    auto at = [&](double q) { return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))]; };
    text += fmt::format("; latency p50 {}, p90 {}, p99 {}, max {}", Millis(at(0.5)), Millis(at(0.9)), Millis(at(0.99)),
                        Millis(max_ns_));
  }
  return text + "\n";
}

}  // namespace vontra::tools::host_simulator
