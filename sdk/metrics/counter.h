// Counters and gauges, plain and labelled. Values are atomics: any thread may record at any time.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "sdk/metrics/metric_vec.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::metrics {

// A value that only goes up (Add with a negative amount is a programming error).
class Counter {
 public:
  void Inc() { Add(1); }
  void Add(double amount);
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// A value that goes up and down.
class Gauge {
 public:
  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  void Add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// A counter or gauge family with labels; a family without labels has exactly one series.
template <typename Child, MetricType kType>
class ScalarVec final : public Collector {
 public:
  ScalarVec(Opts opts, std::vector<std::string> label_names)
      : opts_(std::move(opts)), name_(opts_.FullName()), vec_(std::move(label_names)) {
    if (vec_.label_names().empty()) vec_.WithLabelValues({});
  }

  Child& WithLabelValues(const std::vector<std::string>& values) { return vec_.WithLabelValues(values); }

  std::vector<std::string> Names() const override { return {name_}; }
  void Collect(std::vector<MetricFamily>& out) const override {
    MetricFamily family{name_, opts_.Help, kType, {}, {}};
    family.series = vec_.Collect([](Series& s, const Child& c) { s.value = c.Value(); });
    out.push_back(std::move(family));
  }

 private:
  Opts opts_;
  std::string name_;
  MetricVec<Child> vec_;
};

using CounterVec = ScalarVec<Counter, MetricType::kCounter>;
using GaugeVec = ScalarVec<Gauge, MetricType::kGauge>;

}  // namespace vontra::sdk::metrics
