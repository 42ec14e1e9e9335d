// ProcessCollector: the conventional process metrics of this process (CPU time, file descriptors,
// memory, start time, network bytes), read from /proc at every gather. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "sdk/metrics/registry.h"

namespace vontra::sdk::metrics {

class ProcessCollector final : public Collector {
 public:
  // `proc_root` is where proc(5) is mounted; tests point it at a fixture tree.
  explicit ProcessCollector(std::string proc_root = "/proc");

  std::vector<std::string> Names() const override;
  // A value that cannot be read is left out, as the conventional collectors do.
  void Collect(std::vector<MetricFamily>& out) const override;

 private:
  std::string root_;
};

}  // namespace vontra::sdk::metrics
