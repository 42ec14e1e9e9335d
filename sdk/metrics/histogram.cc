/*
 * Counts observations in one atomic slot per bucket and turns the slots into running totals only
 * when a snapshot is taken. This keeps Observe to a search and two relaxed additions, without a
 * lock. The family owns the bounds, and its histograms only point to them.
 */
#include "sdk/metrics/histogram.h"

#include <algorithm>
#include <stdexcept>

namespace vontra::sdk::metrics {

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  return kBuckets;
}

Histogram::Histogram(const std::vector<double>* bounds)
    : bounds_(bounds), counts_(new std::atomic<uint64_t>[bounds->size() + 1]) {
  for (size_t i = 0; i <= bounds_->size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

// With bounds 1, 2.5 and 5, the value 2.5 goes to slot 1 and 7 goes to slot 3, the +Inf slot.
void Histogram::Observe(double value) {
  // A value equal to a bound belongs to that bound's bucket ("less than or equal").
  size_t bucket = std::lower_bound(bounds_->begin(), bounds_->end(), value) - bounds_->begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

void Histogram::Snapshot(Series& out) const {
  out.cumulative_counts.resize(bounds_->size() + 1);
  uint64_t running = 0;
  for (size_t i = 0; i <= bounds_->size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    out.cumulative_counts[i] = running;
  }
  // Taken from the buckets just read, so the total equals the +Inf bucket even while other threads
  // observe.
  out.count = running;
  out.sum = sum_.load(std::memory_order_relaxed);
}

HistogramVec::HistogramVec(Opts opts, std::vector<double> bounds, std::vector<std::string> label_names)
    : opts_(std::move(opts)), name_(opts_.FullName()), bounds_(std::move(bounds)), vec_(std::move(label_names)) {
  // Sorted with no equal neighbours means strictly increasing: 1, 1, 5 is refused.
  if (!std::is_sorted(bounds_.begin(), bounds_.end()) ||
      std::adjacent_find(bounds_.begin(), bounds_.end()) != bounds_.end()) {
    throw std::invalid_argument("histogram buckets must be in increasing order");
  }
  if (vec_.label_names().empty()) vec_.WithLabelValues({}, &bounds_);
}

void HistogramVec::Collect(std::vector<MetricFamily>& out) const {
  MetricFamily family{name_, opts_.Help, MetricType::kHistogram, bounds_, {}};
  family.series = vec_.Collect([](Series& s, const Histogram& h) { h.Snapshot(s); });
  out.push_back(std::move(family));
}

}  // namespace vontra::sdk::metrics
