// The metrics of outgoing HTTP clients built for a data source: requests, durations, response
// sizes and requests in flight. Registered once at start-up; this plugin builds no such client, so
// their families stay empty and show nothing in the exposition.
#pragma once

#include "sdk/errors/error.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend::httpclient {

errors::Error RegisterClientMetrics(metrics::Registry& registry);

}  // namespace vontra::sdk::backend::httpclient
