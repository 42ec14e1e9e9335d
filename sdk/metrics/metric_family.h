// MetricFamily: one gathered metric with all its series, the unit that the registry hands to the
// text encoder. Plain values, built fresh by every gather.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vontra::sdk::metrics {

enum class MetricType { kCounter, kGauge, kHistogram };

struct Series {
  std::vector<std::pair<std::string, std::string>> labels;  // (name, value), sorted by name
  double value = 0;                                         // counters and gauges
  std::vector<uint64_t> cumulative_counts;                  // histograms: one per bound, then +Inf
  double sum = 0;
  uint64_t count = 0;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kCounter;
  std::vector<double> bounds;  // histograms only, ascending, without +Inf
  std::vector<Series> series;  // sorted by label values
};

// Options naming a metric: the exposed name joins the non-empty parts with underscores.
struct Opts {
  std::string Namespace;
  std::string Subsystem;
  std::string Name;
  std::string Help;

  std::string FullName() const;
};

}  // namespace vontra::sdk::metrics
