// The metrics of the SQL data-source support: request durations, response sizes and large
// responses. Registered once at start-up; this plugin's query path records into none of them, so
// their families stay empty and show nothing in the exposition.
#pragma once

#include "sdk/errors/error.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::data::sqlutil {

errors::Error RegisterSQLMetrics(metrics::Registry& registry);

}  // namespace vontra::sdk::data::sqlutil
