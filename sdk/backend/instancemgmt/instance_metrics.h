// The two instance metrics of the process-wide registry: the number of live instances and the
// number of data-source instances ever created. Registered once, on first use; any thread may
// record.
#pragma once

#include "sdk/metrics/counter.h"

namespace vontra::sdk::backend::instancemgmt {

struct InstanceMetrics {
  metrics::Gauge& active;     // plugins_active_instances
  metrics::Counter& created;  // plugins_datasource_instances_total
};

// Registers the metrics in the default registry the first time it is called.
const InstanceMetrics& Metrics();

}  // namespace vontra::sdk::backend::instancemgmt
