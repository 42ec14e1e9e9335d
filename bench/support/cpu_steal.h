// How much of the machine's CPU time the hypervisor gave to other guests while a benchmark ran
// ("steal" in /proc/stat). Timings taken while it is more than a few per cent swing widely from
// run to run, so the benchmarks print it beside their figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vontra::bench {

class StealMeter {
 public:
  // Starts measuring now.
  StealMeter();
  // The share of all CPU time since the start that was stolen, 0 to 1; nothing when /proc/stat
  // cannot be read.
  std::optional<double> StolenShare() const;
  // "CPU time stolen by the hypervisor during the run: N%" with a warning when N is high; empty
  // when it cannot be read.
  std::string Line() const;

 private:
  struct Sample {
    uint64_t steal = 0;
    uint64_t total = 0;
  };
  static std::optional<Sample> Read();

  std::optional<Sample> start_;
};

}  // namespace vontra::bench
