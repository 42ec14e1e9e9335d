// The requests the host sends: a plugin context carrying one configured data source (its settings
// JSON and decrypted secrets), the calling user and the host configuration, and the health-check,
// metrics and data-query messages around it. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pluginv2/backend.pb.h"

namespace vontra::tools::host_simulator {

inline constexpr char kPluginID[] = "vontra-meridaldb-datasource";

// One configured data source as the host keeps it.
struct DataSourceConfig {
  std::int64_t id = 1;
  std::string uid = "meridaldb-demo";
  std::string name = "MeridalDB";
  std::string json_data = "{}";  // the non-secret settings, a JSON object
  // Decrypted secrets. Never printed: only their names may be shown.
  std::map<std::string, std::string> secrets;
  std::int64_t updated_ms = 0;  // lastUpdatedMS: a newer value makes the plugin renew its instance
};

// Who calls, and the per-call host configuration.
struct HostIdentity {
  std::int64_t org_id = 1;
  std::string plugin_id = kPluginID;
  std::string plugin_version = "1.0.9";
  std::string user_login = "admin";
  std::string user_name = "Admin";
  std::string user_email = "admin@localhost";
  std::string user_role = "Admin";
  std::string user_agent = "Vontra/11.2.0 (linux; amd64)";
  std::map<std::string, std::string> config;  // VT_... keys
};

// One query of a data request.
struct QuerySpec {
  std::string ref_id = "A";
  std::string json;  // the query model, a JSON object
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::int64_t interval_ms = 0;
  std::int64_t max_data_points = 0;
  std::string query_type;
};

// The rows per gateway page that the plugin asks for with these settings (its "pageSize"); the
// plugin's default when the settings do not read.
std::int64_t PageSizeOf(const DataSourceConfig& ds);

pluginv2::PluginContext MakePluginContext(const HostIdentity& host, const DataSourceConfig& ds);
pluginv2::CheckHealthRequest MakeCheckHealthRequest(const HostIdentity& host, const DataSourceConfig& ds);
pluginv2::CollectMetricsRequest MakeCollectMetricsRequest(const HostIdentity& host);
pluginv2::QueryDataRequest MakeQueryDataRequest(const HostIdentity& host, const DataSourceConfig& ds,
                                                const std::vector<QuerySpec>& queries,
                                                pluginv2::DataFrameFormat format);
// Adds a forwarded header "http_X-Padding" that makes `request` exactly `bytes` bytes on the wire
// (when it is not larger already without it): a large request that costs the plugin no work.
void PadToSize(pluginv2::QueryDataRequest& request, std::size_t bytes);

}  // namespace vontra::tools::host_simulator
