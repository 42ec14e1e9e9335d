/*
 * Creates the metric families for outgoing data source requests and hands them to the registry one
 * by one. The request counter and the duration histogram share one label set, and the size and
 * in-flight families share a smaller one.
 */
#include "sdk/httpclient/client_metrics.h"

#include <memory>

#include "sdk/metrics/counter.h"
#include "sdk/metrics/histogram.h"

namespace vontra::sdk::backend::httpclient {

errors::Error RegisterClientMetrics(metrics::Registry& registry) {
  using metrics::Opts;
  const std::vector<std::string> request_labels = {"datasource_type", "code", "method", "secure_socks_ds_proxy_enabled",
                                                   "endpoint"};
  // Leaves out code and method, so sizes and in-flight requests are not split by them; a request
  // still in flight has no status code yet.
  const std::vector<std::string> size_labels = {"datasource_type", "secure_socks_ds_proxy_enabled", "endpoint"};
  std::vector<double> size_buckets;
  // Each bound doubles the one before: 128 bytes at i = 0, 256 at i = 1, up to 128 * 2^26 =
  // 8589934592 bytes (8 GiB) at i = 26, which makes 27 bounds.
  for (int i = 0; i <= 26; ++i) size_buckets.push_back(128.0 * double(uint64_t{1} << i));
  // A local vector, so the slower bounds added next (25, 50 and 100 seconds) reach just the
  // duration histogram below.
  std::vector<double> duration_buckets = metrics::DefaultBuckets();
  duration_buckets.insert(duration_buckets.end(), {25, 50, 100});

  const std::shared_ptr<const metrics::Collector> collectors[] = {
      std::make_shared<metrics::CounterVec>(Opts{"plugins", "", "datasource_request_total",
                                                 "A counter for outgoing requests for an external data source"},
                                            request_labels),
      std::make_shared<metrics::HistogramVec>(
          Opts{"plugins", "", "datasource_request_duration_seconds",
               "histogram of durations of outgoing external data source requests sent from Vontra"},
          duration_buckets, request_labels),
      std::make_shared<metrics::HistogramVec>(
          Opts{"plugins", "", "datasource_response_size_bytes",
               "histogram of external data source response sizes returned to Vontra"},
          size_buckets, size_labels),
      std::make_shared<metrics::GaugeVec>(Opts{"plugins", "", "datasource_response_size",
                                               "gauge of data source response sizes returned to Vontra in bytes"},
                                          size_labels),
      std::make_shared<metrics::GaugeVec>(
          Opts{"plugins", "", "datasource_request_in_flight",
               "A gauge of outgoing external data source requests currently being sent by Vontra"},
          size_labels),
  };
  for (const auto& c : collectors) {
    // The first failure ends the loop; families registered before it are not taken back here.
    if (auto err = registry.Register(c)) return err;
  }
  return {};
}

}  // namespace vontra::sdk::backend::httpclient
