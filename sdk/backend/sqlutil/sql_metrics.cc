/*
 * Builds the SQL metric families, three histograms and one counter, with their names, buckets and
 * labels, and hands them to the caller's registry one after the other. The collectors are held
 * only by this function's array and whatever the registry keeps, so no handle for recording values
 * is returned.
 */
#include "sdk/backend/sqlutil/sql_metrics.h"

#include <memory>

#include "sdk/metrics/counter.h"
#include "sdk/metrics/histogram.h"

namespace vontra::sdk::data::sqlutil {

errors::Error RegisterSQLMetrics(metrics::Registry& registry) {
  using metrics::Opts;
  // The label names, and their order, are fixed here for each family.
  const std::shared_ptr<const metrics::Collector> collectors[] = {
      std::make_shared<metrics::HistogramVec>(
          Opts{"plugins", "", "plugin_request_duration_seconds", "Duration of plugin execution"},
          metrics::DefaultBuckets(),
          std::vector<std::string>{"datasource_name", "datasource_type", "source", "endpoint", "status"}),
      std::make_shared<metrics::HistogramVec>(
          Opts{"plugins", "", "sql_response_rows", "Number of rows returned by a SQL datasource query"},
          std::vector<double>{1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8}, std::vector<std::string>{"datasource_type"}),
      std::make_shared<metrics::HistogramVec>(
          Opts{"plugins", "", "sql_response_cells",
               "Number of cells (rows × fields) returned by a SQL datasource query"},
          std::vector<double>{1, 100, 1e4, 1e6, 1e7, 1e8, 1e9, 1e10}, std::vector<std::string>{"datasource_type"}),
      std::make_shared<metrics::CounterVec>(
          Opts{"plugins", "", "sql_large_responses_total",
               "Number of SQL datasource responses that crossed a configured size threshold (rows or bytes)."},
          std::vector<std::string>{"datasource_type", "app_url", "datasource_uid"}),
  };
  // The first failure ends the loop. Families registered before it are not taken back, so an error
  // can leave the registry partly filled; an empty error means all went in.
  for (const auto& c : collectors) {
    if (auto err = registry.Register(c)) return err;
  }
  return {};
}

}  // namespace vontra::sdk::data::sqlutil
