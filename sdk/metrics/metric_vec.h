// MetricVec<Child>: the children of one labelled metric, one per combination of label values,
// created on first use. Children never move, so a caller may keep the reference it got. Any thread
// may look up children and record into them at once.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/metrics/metric_family.h"

namespace vontra::sdk::metrics {

template <typename Child>
class MetricVec {
 public:
  MetricVec(std::vector<std::string> label_names) : label_names_(std::move(label_names)) {}

  const std::vector<std::string>& label_names() const { return label_names_; }

  // The child for these label values, in the order of the label names.
  template <typename... Args>
  Child& WithLabelValues(const std::vector<std::string>& values, Args&&... child_args) {
    if (values.size() != label_names_.size()) {
      throw std::invalid_argument("inconsistent label cardinality: expected " + std::to_string(label_names_.size()) +
                                  " label values but got " + std::to_string(values.size()));
    }
    {
      std::shared_lock lock(mu_);
      if (auto it = children_.find(values); it != children_.end()) return *it->second;
    }
    std::unique_lock lock(mu_);
    auto& slot = children_[values];
    if (!slot) slot = std::make_unique<Child>(std::forward<Args>(child_args)...);
    return *slot;
  }

  // Calls `fill(series, child)` for every child, in ascending order of label values, with the
  // series' labels already set (sorted by label name).
  template <typename Fill>
  std::vector<Series> Collect(Fill&& fill) const {
    std::vector<Series> out;
    std::shared_lock lock(mu_);
    out.reserve(children_.size());
    for (const auto& [values, child] : children_) {
      Series s;
      for (size_t i = 0; i < values.size(); ++i) s.labels.emplace_back(label_names_[i], values[i]);
      std::sort(s.labels.begin(), s.labels.end());
      fill(s, *child);
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::vector<std::string> label_names_;
  mutable std::shared_mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Child>> children_;
};

}  // namespace vontra::sdk::metrics
