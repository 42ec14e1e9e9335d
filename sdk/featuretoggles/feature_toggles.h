// The process-wide feature toggles, read once from VT_INSTANCE_FEATURE_TOGGLES_ENABLE at the first
// use and kept for the life of the process. Any thread may ask; independent of the per-call toggles
// of the host configuration.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vontra::sdk::featuretoggles {

class FeatureToggles {
 public:
  // Toggles named in a comma-separated list (no trimming: " b" is its own name).
  explicit FeatureToggles(std::string_view list);
  bool IsEnabled(std::string_view name) const { return enabled_.contains(name); }

 private:
  std::set<std::string, std::less<>> enabled_;
};

// The toggles of this process.
const FeatureToggles& Process();
inline bool IsEnabled(std::string_view name) { return Process().IsEnabled(name); }

}  // namespace vontra::sdk::featuretoggles
