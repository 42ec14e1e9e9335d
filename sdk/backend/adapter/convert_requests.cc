#include "sdk/backend/adapter/convert_requests.h"

#include <fmt/format.h>

#include "sdk/backend/adapter/convert_from_proto.h"
#include "sdk/data/arrow_encoding.h"
#include "sdk/data/frame.h"
#include "sdk/data/json_frame_writer.h"
#include "sdk/status/error_classification.h"

namespace vontra::sdk::backend {
namespace {

TextHeaders TextHeadersFromProto(const google::protobuf::Map<std::string, std::string>& headers) {
  return TextHeaders(headers.begin(), headers.end());
}

errors::Result<std::vector<DataQuery>> QueriesFromProto(
    const google::protobuf::RepeatedPtrField<pluginv2::DataQuery>& in) {
  std::vector<DataQuery> queries;
  queries.reserve(in.size());
  for (const auto& q : in) {
    if (!q.has_timerange()) return MissingMessage("time range");
    auto interval = DurationFromMS(fmt::format("intervalMS of query {}", q.refid()), q.intervalms());
    if (!interval.ok()) return interval.error();
    auto from = TimeFromEpochMS(fmt::format("fromEpochMS of query {}", q.refid()), q.timerange().fromepochms());
    if (!from.ok()) return from.error();
    auto to = TimeFromEpochMS(fmt::format("toEpochMS of query {}", q.refid()), q.timerange().toepochms());
    if (!to.ok()) return to.error();
    queries.push_back(DataQuery{
        .RefID = q.refid(),
        .QueryType = q.querytype(),
        .MaxDataPoints = q.maxdatapoints(),
        .Interval = *interval,
        .TimeRange = {*from, *to},
        .JSON = q.json(),
    });
  }
  return queries;
}

// The data call requests share their wire shape and their record shape.
template <typename Record, typename Proto>
errors::Result<Record> DataRequestFromProto(const Proto& req) {
  if (!req.has_plugincontext()) return MissingMessage("plugin context");
  auto queries = QueriesFromProto(req.queries());
  if (!queries.ok()) return queries.error();
  auto pc = PluginContextFromProto(req.plugincontext());
  if (!pc.ok()) return pc.error();
  Record out;
  out.PluginContext = std::move(pc).value();
  out.Headers = TextHeadersFromProto(req.headers());
  out.Queries = std::move(queries).value();
  out.Format = static_cast<DataFrameFormat>(req.format());
  return out;
}

template <typename Record, typename Proto>
errors::Result<Record> StreamRequestFromProto(const Proto& req) {
  if (!req.has_plugincontext()) return MissingMessage("plugin context");
  auto pc = PluginContextFromProto(req.plugincontext());
  if (!pc.ok()) return pc.error();
  Record out;
  out.PluginContext = std::move(pc).value();
  out.Path = req.path();
  out.Data = req.data();
  out.Headers = TextHeadersFromProto(req.headers());
  return out;
}

}  // namespace

errors::Result<QueryDataRequest> QueryDataRequestFromProto(const pluginv2::QueryDataRequest& req) {
  return DataRequestFromProto<QueryDataRequest>(req);
}

errors::Result<QueryChunkedDataRequest> QueryChunkedDataRequestFromProto(const pluginv2::QueryChunkedDataRequest& req) {
  return DataRequestFromProto<QueryChunkedDataRequest>(req);
}

errors::Result<CallResourceRequest> CallResourceRequestFromProto(const pluginv2::CallResourceRequest& req) {
  if (!req.has_plugincontext()) return MissingMessage("plugin context");
  auto pc = PluginContextFromProto(req.plugincontext());
  if (!pc.ok()) return pc.error();
  CallResourceRequest out;
  out.PluginContext = std::move(pc).value();
  out.Path = req.path();
  out.Method = req.method();
  out.URL = req.url();
  for (const auto& [key, list] : req.headers()) out.Headers[key].assign(list.values().begin(), list.values().end());
  out.Body = req.body();
  return out;
}

errors::Result<SubscribeStreamRequest> SubscribeStreamRequestFromProto(const pluginv2::SubscribeStreamRequest& req) {
  return StreamRequestFromProto<SubscribeStreamRequest>(req);
}

errors::Result<PublishStreamRequest> PublishStreamRequestFromProto(const pluginv2::PublishStreamRequest& req) {
  return StreamRequestFromProto<PublishStreamRequest>(req);
}

errors::Result<RunStreamRequest> RunStreamRequestFromProto(const pluginv2::RunStreamRequest& req) {
  return StreamRequestFromProto<RunStreamRequest>(req);
}

errors::Error QueryDataResponseToProto(const QueryDataResponse& resp, DataFrameFormat format,
                                       pluginv2::QueryDataResponse* out, size_t max_bytes) {
  if (format != DataFrameFormatArrow && format != DataFrameFormatJSON) {
    return errors::New("unsupported data frame format");
  }
  pluginv2::QueryDataResponse built;
  size_t total_bytes = 0;
  for (const auto& [ref_id, d] : resp.Responses) {
    pluginv2::DataResponse wire;
    wire.set_format(static_cast<pluginv2::DataFrameFormat>(format));
    wire.mutable_frames()->Reserve(int(d.Frames.size()));
    size_t frame_bytes = 0;
    for (const auto& frame : d.Frames) {
      if (!frame) return errors::New("frame can not be nil");
      // A frame without a reference ID of its own goes out under its query's.
      const std::string_view frame_ref = frame->RefID.empty() ? std::string_view(ref_id) : frame->RefID;
      std::string* bytes = wire.add_frames();
      if (format == DataFrameFormatArrow) {
        if (auto err = data::MarshalArrowTo(*frame, frame_ref, bytes)) return err;
      } else {
        auto json = data::FrameToJSON(*frame, data::IncludeAll, frame_ref);
        if (!json.ok()) return json.error();
        *bytes = std::move(json).value();
      }
      frame_bytes += bytes->size();
    }
    errors::Error err = d.Error;
    status::Source source = d.ErrorSource;
    // A message past what gRPC can serialise would abort the process: the query whose frames take
    // the response over the bound fails alone, and its frames are given back.
    if (total_bytes + frame_bytes > max_bytes) {
      wire.clear_frames();
      err = errors::Errorf("the frames of query {:?} are too large to send: they take the response past {} bytes",
                           ref_id, max_bytes);
      source = status::Source(status::SourcePlugin);
    } else {
      total_bytes += frame_bytes;
    }
    if (err) wire.set_error(err.Message());
    if (auto s = status::EffectiveStatus(d.Status, err)) wire.set_status(int32_t(*s));
    wire.set_errorsource(source.value());
    (*built.mutable_responses())[ref_id] = std::move(wire);
  }
  *out = std::move(built);
  return errors::Error();
}

}  // namespace vontra::sdk::backend
