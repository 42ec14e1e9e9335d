/*
 * Answers health checks and queries for one data source instance. Both entry points first call
 * Connect on the shared slot, which does nothing once a connection exists, and then run statements
 * through a GatewayClient. A query goes from its model through macro expansion and page fetching
 * into a FrameBuilder, whose finished frame becomes the response. Error texts from connecting and
 * from running statements pass through the redactor before they leave.
 */
#include "meridaldb/plugin/datasource.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "meridaldb/models/query_model.h"
#include "meridaldb/plugin/framer.h"
#include "meridaldb/plugin/gateway_client.h"
#include "meridaldb/plugin/paging.h"
#include "sdk/backend/sqlutil/interpolate.h"
#include "sdk/backend/sqlutil/query.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/memory/allocator.h"
#include "sdk/status/error_with_source.h"
#include "sdk/status/source.h"

namespace vontra::meridaldb::plugin {

namespace backend = sdk::backend;
namespace data = sdk::data;
namespace errors = sdk::errors;
namespace sqlutil = sdk::data::sqlutil;

namespace {

// An answer from this size on gives the allocator's free memory back before it is encoded: the
// call costs well under what converting a megabyte does.
constexpr int64_t kLargeAnswerBytes = int64_t{1} << 20;

backend::CheckHealthResult Health(backend::HealthStatus status, std::string message) {
  backend::CheckHealthResult r;
  r.Status = status;
  r.Message = std::move(message);
  return r;
}

// The first missing setting of the data source's mode, as the health check names it.
const char* MissingSetting(const models::Settings& s) {
  // Checks run in a fixed order and stop at the first gap, so a token source lacking both values
  // reports only the URL. Other kinds have no required settings here and pass.
  switch (s.AuthKind) {
    case models::AuthTypeToken:
      if (s.URI.empty()) return "Invalid MeridalDB URL";
      if (s.Token.empty()) return "Invalid MeridalDB Token";
      return nullptr;
    case models::AuthTypePassword:
      if (s.GRPCEndpoint.empty()) return "GRPC Endpoint Required";
      if (s.AuthEndpoint.empty()) return "Auth Endpoint Required";
      if (s.UserName.empty()) return "User Name Required";
      if (s.Password.empty()) return "Password Required";
      return nullptr;
    default:
      return nullptr;
  }
}

// Without a source argument the response's error source stays at its default value.
backend::DataResponse Failed(errors::Error err, sdk::status::Source source = {}) {
  backend::DataResponse r;
  r.Error = std::move(err);
  r.ErrorSource = std::move(source);
  return r;
}

// The answer to an empty statement: a frame that only says so.
std::shared_ptr<data::Frame> EmptyQueryFrame(const std::string& ref_id) {
  auto frame = data::NewFrame("warn");
  frame->RefID = ref_id;
  auto meta = std::make_shared<data::FrameMeta>();
  meta->Notices.push_back(data::Notice{data::NoticeSeverityWarning, "empty query", "", data::InspectTypeNone});
  frame->SetMeta(std::move(meta));
  return frame;
}

}  // namespace

errors::Result<backend::CheckHealthResult> MeridalDatasource::CheckHealth(const sdk::Context& ctx,
                                                                          const backend::CheckHealthRequest&) {
  // Incomplete settings are reported before any connection is attempted. This and the later
  // failures come back as a health result with an error status, not as a failed Result.
  if (const char* missing = MissingSetting(settings_)) return Health(backend::HealthStatusError, missing);
  if (errors::Error err = conn_.Connect(settings_, redactor_)) {
    return Health(backend::HealthStatusError, redactor_->Redact(err.Message()));
  }

  stargate::Query probe;
  probe.set_cql(kHealthProbeCql);
  // Connecting alone sends nothing, so only this statement shows that the gateway answers and
  // accepts the credentials.
  auto answer = GatewayClient(conn_.Connection()).ExecuteQuery(ctx, probe);
  if (!answer.ok()) return Health(backend::HealthStatusError, redactor_->Redact(answer.error().Message()));
  return Health(backend::HealthStatusOk, "Data source is working");
}

errors::Result<std::shared_ptr<backend::QueryDataResponse>> MeridalDatasource::QueryData(
    const sdk::Context& ctx, const backend::QueryDataRequest& req) {
  // Without a connection no query can run, so the whole request fails; later failures stay within
  // the response of their own query.
  if (errors::Error err = conn_.Connect(settings_, redactor_)) return redactor_->Redact(err);
  auto response = std::make_shared<backend::QueryDataResponse>();
  for (const backend::DataQuery& q : req.Queries) {
    // Queries run one after another, and when two share a RefID the later response replaces the
    // earlier one.
    response->Responses.insert_or_assign(q.RefID, query(ctx, req.PluginContext, q));
  }
  return response;
}

backend::DataResponse MeridalDatasource::query(const sdk::Context& ctx, const backend::PluginContext&,
                                               const backend::DataQuery& q) {
  backend::DataResponse r = runQuery(ctx, q);
  // Redacting here covers every return path of runQuery, so new error exits there need no
  // redaction of their own.
  r.Error = redactor_->Redact(r.Error);
  return r;
}

backend::DataResponse MeridalDatasource::runQuery(const sdk::Context& ctx, const backend::DataQuery& q) {
  errors::Result<models::QueryModel> loaded = models::LoadQueryModel(q);
  if (!loaded.ok()) return Failed(loaded.error());
  models::QueryModel& model = *loaded;

  // Only a zero-length statement counts as empty. It is answered with a warning frame, before
  // macros are expanded or the gateway is called.
  if (model.RawCql.empty()) {
    backend::DataResponse r;
    r.Frames.push_back(EmptyQueryFrame(q.RefID));
    return r;
  }

  const sqlutil::FormatQueryOption format = models::getFormat(model.Format);

  // The macros see the statement, the time range and the format, nothing else: no interval, no
  // table or column.
  sqlutil::Query macro_query;
  macro_query.RawSQL = model.RawCql;
  macro_query.TimeRange = q.TimeRange;
  macro_query.Format = format;
  errors::Result<std::string> expanded = sqlutil::Interpolate(macro_query, BaseDriver().Macros());
  if (!expanded.ok()) return Failed(expanded.error(), sdk::status::SourceDownstream);
  // The expanded text goes beside RawCql rather than over it, because the finished frame is given
  // both.
  model.ActualCql = std::move(*expanded);

  models::QueryLimits limits;
  limits.max_rows = settings_.MaxRows;
  limits.max_bytes = settings_.MaxBytes;
  // The setting is capped before it is narrowed to 32 bits: 3000000000 becomes 2147483647 instead
  // of wrapping to a negative number.
  limits.page_size = static_cast<int32_t>(std::min<int64_t>(settings_.PageSize, INT32_MAX));
  // No setting feeds time_limit, so the client gets the default from QueryLimits.
  GatewayClient client(conn_.Connection(), limits.time_limit);
  FrameBuilder builder(limits);
  // The pages go straight into builder; on an error it is dropped with whatever it had gathered,
  // and the response has no frames.
  if (errors::Error err = FetchAllPages(ctx, client, model.ActualCql, limits, builder)) {
    // This must be worked out before err is moved into the response. Errors not marked as the
    // plugin's own are attributed downstream.
    const bool ours = errors::Is(err, sdk::status::PluginErrorProbe());
    return Failed(std::move(err), ours ? sdk::status::SourcePlugin : sdk::status::SourceDownstream);
  }

  // The pages and the columns' growth leave free memory behind; encoding takes as much again.
  if (builder.bytes() >= kLargeAnswerBytes) sdk::memory::ReleaseFreeMemory();

  auto frame = builder.Finish(model.RawCql, model.Format, model.ActualCql);
  // A failure to build the frame carries no explicit source, unlike a fetch error.
  if (!frame.ok()) return Failed(frame.error());

  backend::DataResponse r;
  r.Frames.push_back(std::move(*frame));
  return r;
}

void MeridalDatasource::Dispose() {
  // Closing drops the slot's hold on the channel; gRPC reports no failure for it.
  conn_.Close();
}

errors::Result<backend::instancemgmt::InstancePtr> NewDatasource(const sdk::Context&,
                                                                 const backend::DataSourceInstanceSettings& settings) {
  // Only the settings are read here; the connection waits for the first health check or query, so
  // an unreachable gateway does not stop the instance from being created.
  auto loaded = models::LoadSettings(settings);
  if (!loaded.ok()) return errors::Errorf("error reading settings: {}", loaded.error().Message());
  return backend::instancemgmt::InstancePtr(std::make_shared<MeridalDatasource>(std::move(*loaded)));
}

}  // namespace vontra::meridaldb::plugin
