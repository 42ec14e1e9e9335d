/*
 * Builds the protobuf messages that the simulated host sends, copying plain structs into them
 * field by field. FillHost writes the caller and host part of a context and MakePluginContext adds
 * the data source; the health and query requests embed that whole context, while the metrics
 * request carries the host part alone. PadToSize belongs last, on a finished query request, since
 * any later change to the message would alter its size again.
 */
#include "tools/host_simulator/requests.h"

#include "meridaldb/models/settings.h"

namespace vontra::tools::host_simulator {

namespace {

void FillHost(const HostIdentity& host, pluginv2::PluginContext& ctx) {
  ctx.set_orgid(host.org_id);
  ctx.set_pluginid(host.plugin_id);
  ctx.set_pluginversion(host.plugin_version);
  ctx.set_useragent(host.user_agent);
  auto* user = ctx.mutable_user();
  user->set_login(host.user_login);
  user->set_name(host.user_name);
  user->set_email(host.user_email);
  user->set_role(host.user_role);
  ctx.mutable_vontraconfig()->insert(host.config.begin(), host.config.end());
}

}  // namespace

std::int64_t PageSizeOf(const DataSourceConfig& ds) {
  sdk::backend::DataSourceInstanceSettings instance;
  instance.JSONData = ds.json_data;
  instance.DecryptedSecureJSONData = ds.secrets;
  // The settings go through the loader of the meridaldb models, so the rules for reading a page
  // size need no second copy here.
  auto settings = meridaldb::models::LoadSettings(instance);
  return settings.ok() ? settings->PageSize : meridaldb::models::kPageSize;
}

pluginv2::PluginContext MakePluginContext(const HostIdentity& host, const DataSourceConfig& ds) {
  pluginv2::PluginContext ctx;
  FillHost(host, ctx);
  auto* settings = ctx.mutable_datasourceinstancesettings();
  settings->set_id(ds.id);
  settings->set_uid(ds.uid);
  settings->set_name(ds.name);
  settings->set_jsondata(ds.json_data);
  settings->mutable_decryptedsecurejsondata()->insert(ds.secrets.begin(), ds.secrets.end());
  settings->set_lastupdatedms(ds.updated_ms);
  return ctx;
}

pluginv2::CheckHealthRequest MakeCheckHealthRequest(const HostIdentity& host, const DataSourceConfig& ds) {
  pluginv2::CheckHealthRequest req;
  *req.mutable_plugincontext() = MakePluginContext(host, ds);
  return req;
}

pluginv2::CollectMetricsRequest MakeCollectMetricsRequest(const HostIdentity& host) {
  pluginv2::CollectMetricsRequest req;
  FillHost(host, *req.mutable_plugincontext());
  return req;
}

pluginv2::QueryDataRequest MakeQueryDataRequest(const HostIdentity& host, const DataSourceConfig& ds,
                                                const std::vector<QuerySpec>& queries,
                                                pluginv2::DataFrameFormat format) {
  pluginv2::QueryDataRequest req;
  *req.mutable_plugincontext() = MakePluginContext(host, ds);
  req.set_format(format);
  // Queries keep the order given, and duplicate ref_ids are passed on as they are; an empty list
  // gives a request with a context and no queries.
  for (const auto& q : queries) {
    auto* dq = req.add_queries();
    dq->set_refid(q.ref_id);
    dq->set_json(q.json);
    dq->mutable_timerange()->set_fromepochms(q.from_ms);
    dq->mutable_timerange()->set_toepochms(q.to_ms);
    dq->set_intervalms(q.interval_ms);
    dq->set_maxdatapoints(q.max_data_points);
    dq->set_querytype(q.query_type);
  }
  return req;
}

void PadToSize(pluginv2::QueryDataRequest& request, std::size_t bytes) {
  // The header entry is created before the first measurement, so its key and empty value already
  // count towards the size.
  std::string& pad = (*request.mutable_headers())["http_X-Padding"];
  // The length prefixes grow with the padding: a few rounds settle the size.
  for (int i = 0; i < 4 && request.ByteSizeLong() != bytes; ++i) {
    // The wanted padding is the current padding plus whatever the message still lacks, computed
    // signed because it may be too large already. If 1000 bytes are missing at first, the length
    // prefixes of the value and of its map entry each grow from one byte to two, the message ends
    // up 2 bytes over, and the second round cuts the padding to 998.
    const auto want =
        static_cast<std::ptrdiff_t>(pad.size() + bytes) - static_cast<std::ptrdiff_t>(request.ByteSizeLong());
    // Negative means that the message is too large even with no padding at all.
    if (want < 0) break;
    pad.resize(static_cast<std::size_t>(want), 'p');
  }
}

}  // namespace vontra::tools::host_simulator
