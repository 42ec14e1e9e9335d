// Registry: the set of collectors whose metrics the host collects. Registration happens at start-up;
// gathering may run on any thread while other threads record values.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/errors/result.h"
#include "sdk/metrics/metric_family.h"

namespace vontra::sdk::metrics {

// Something that yields metric families: a counter, a gauge or histogram vector, process metrics.
class Collector {
 public:
  virtual ~Collector() = default;
  // The exposed names of the families this collector yields (checked for clashes at registration).
  virtual std::vector<std::string> Names() const = 0;
  // Appends the current families. Safe to call while values are being recorded.
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;
};

class Registry {
 public:
  // Fails with "duplicate metrics collector registration attempted: <name>" when a name is taken.
  errors::Error Register(std::shared_ptr<const Collector> collector);
  // Every family of every collector, in ascending name order.
  errors::Result<std::vector<MetricFamily>> Gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::vector<std::string> names_;
};

// The process-wide registry; it holds the process metrics from its creation.
Registry& DefaultRegistry();

}  // namespace vontra::sdk::metrics
