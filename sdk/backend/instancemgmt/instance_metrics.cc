/*
 * The first call builds two collectors without labels, registers them and keeps references to
 * their single series; later calls return the same struct.
 */
#include "sdk/backend/instancemgmt/instance_metrics.h"

#include <memory>
#include <stdexcept>

#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend::instancemgmt {

const InstanceMetrics& Metrics() {
  // A function-local static is initialised once even when threads race to it. If the lambda
  // throws, it stays uninitialised and the next call runs the lambda again.
  static const InstanceMetrics kMetrics = [] {
    auto active = std::make_shared<metrics::GaugeVec>(
        metrics::Opts{"plugins", "", "active_instances", "The number of active plugin instances"},
        std::vector<std::string>{});
    auto created = std::make_shared<metrics::CounterVec>(
        metrics::Opts{"plugins", "", "datasource_instances_total", "The total number of data source instances created"},
        std::vector<std::string>{});
    auto& registry = metrics::DefaultRegistry();
    if (auto err = registry.Register(active)) throw std::logic_error(err.Message());
    if (auto err = registry.Register(created)) throw std::logic_error(err.Message());
    // The registry keeps the collectors alive for the whole process.
    return InstanceMetrics{active->WithLabelValues({}), created->WithLabelValues({})};
  }();
  return kMetrics;
}

}  // namespace vontra::sdk::backend::instancemgmt
