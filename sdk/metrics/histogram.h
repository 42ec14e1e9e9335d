// Histograms with fixed bucket bounds, plain and labelled. Any thread may observe at any time; a
// gather sees every bucket count and the total count agree.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sdk/metrics/metric_vec.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::metrics {

// The bucket bounds most latency histograms use, in seconds.
const std::vector<double>& DefaultBuckets();

class Histogram {
 public:
  // `bounds` must be ascending; the +Inf bucket is implicit.
  explicit Histogram(const std::vector<double>* bounds);
  void Observe(double value);
  // Fills the histogram members of a series.
  void Snapshot(Series& out) const;

 private:
  const std::vector<double>* bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // per bucket, not cumulative; last is +Inf
  std::atomic<double> sum_{0};
};

class HistogramVec final : public Collector {
 public:
  HistogramVec(Opts opts, std::vector<double> bounds, std::vector<std::string> label_names);

  Histogram& WithLabelValues(const std::vector<std::string>& values) { return vec_.WithLabelValues(values, &bounds_); }

  std::vector<std::string> Names() const override { return {name_}; }
  void Collect(std::vector<MetricFamily>& out) const override;

 private:
  Opts opts_;
  std::string name_;
  std::vector<double> bounds_;
  MetricVec<Histogram> vec_;
};

}  // namespace vontra::sdk::metrics
