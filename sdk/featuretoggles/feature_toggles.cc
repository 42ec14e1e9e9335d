/*
 * Splits a comma-separated list into a set of names, and builds the process's set from the
 * environment on the first call to Process.
 */
#include "sdk/featuretoggles/feature_toggles.h"

#include <cstdlib>

namespace vontra::sdk::featuretoggles {

FeatureToggles::FeatureToggles(std::string_view list) {
  if (list.empty()) return;
  size_t start = 0;
  while (true) {
    size_t at = list.find(',', start);
    // Empty pieces are stored too: "a,,b" enables "a", "" and "b".
    enabled_.emplace(list.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
}

const FeatureToggles& Process() {
  static const FeatureToggles kToggles([] {
    const char* env = std::getenv("VT_INSTANCE_FEATURE_TOGGLES_ENABLE");
    return std::string_view(env ? env : "");
  }());
  return kToggles;
}

}  // namespace vontra::sdk::featuretoggles
