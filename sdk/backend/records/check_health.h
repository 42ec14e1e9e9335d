// The records of a health check and of a metrics collection. Plain values owned by the call that
// carries them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "sdk/backend/records/http_headers.h"
#include "sdk/backend/records/plugin_context.h"

namespace vontra::sdk::backend {

enum HealthStatus : int {
  HealthStatusUnknown = 0,
  HealthStatusOk = 1,
  HealthStatusError = 2,
};

// "UNKNOWN", "OK", "ERROR"; the decimal form of any other value.
std::string String(HealthStatus status);

struct CheckHealthRequest {
  backend::PluginContext PluginContext{};
  TextHeaders Headers{};

  void SetHTTPHeader(std::string_view key, std::string value) { SetTextMapHTTPHeader(Headers, key, std::move(value)); }
  HTTPHeaders GetHTTPHeaders() const { return GetTextMapHTTPHeaders(Headers); }
  std::string GetHTTPHeader(std::string_view key) const { return GetTextMapHTTPHeader(Headers, key); }
  void DeleteHTTPHeader(std::string_view key) { DeleteTextMapHTTPHeader(Headers, key); }
};

struct CheckHealthResult {
  HealthStatus Status = HealthStatusUnknown;
  std::string Message{};      // for the user
  std::string JSONDetails{};  // raw JSON or empty
};

struct CollectMetricsRequest {
  backend::PluginContext PluginContext{};
};

struct CollectMetricsResult {
  std::string PrometheusMetrics{};  // Prometheus text exposition format
};

}  // namespace vontra::sdk::backend
