// diagnosticsSDKAdapter: serves pluginv2.Diagnostics over the handler chain. A health check goes
// to the check-health handler (answering OK when there is none); a metrics collection gathers the
// process-wide registry directly. Holds no mutable state; gRPC calls it concurrently.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/records/handler.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

class diagnosticsSDKAdapter final : public grpcplugin::DiagnosticsServer {
 public:
  diagnosticsSDKAdapter(const metrics::Registry& metricGatherer, std::shared_ptr<CheckHealthHandler> checkHealthHandler)
      : metricGatherer_(metricGatherer), checkHealthHandler_(std::move(checkHealthHandler)) {}

  errors::Error CheckHealth(const Context& ctx, const pluginv2::CheckHealthRequest& req,
                            pluginv2::CheckHealthResponse* resp) override;
  errors::Error CollectMetrics(const Context& ctx, const pluginv2::CollectMetricsRequest& req,
                               pluginv2::CollectMetricsResponse* resp) override;

 private:
  const metrics::Registry& metricGatherer_;
  std::shared_ptr<CheckHealthHandler> checkHealthHandler_;
};

}  // namespace vontra::sdk::backend
