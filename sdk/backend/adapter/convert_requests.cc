#include "sdk/backend/adapter/convert_requests.h"

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <grpc/slice.h>
#include <grpcpp/support/slice.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/backend/adapter/convert_from_proto.h"
#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_writer.h"
#include "sdk/data/json/json_writer.h"
#include "sdk/memory/output_buffer.h"
#include "sdk/status/error_classification.h"

namespace vontra::sdk::backend {
namespace {

TextHeaders TextHeadersFromProto(const google::protobuf::Map<std::string, std::string>& headers) {
  return TextHeaders(headers.begin(), headers.end());
}

// Converts field `field` of query `q` with `convert`; the field's name for the error is only
// spelled out when there is one.
template <typename Convert>
auto QueryField(Convert convert, std::string_view field, const pluginv2::DataQuery& q, int64_t ms) {
  auto value = convert(field, ms);
  if (!value.ok()) value = convert(fmt::format("{} of query {}", field, q.refid()), ms);
  return value;
}

errors::Result<std::vector<DataQuery>> QueriesFromProto(
    const google::protobuf::RepeatedPtrField<pluginv2::DataQuery>& in) {
  std::vector<DataQuery> queries;
  queries.reserve(in.size());
  for (const auto& q : in) {
    if (!q.has_timerange()) return MissingMessage("time range");
    auto interval = QueryField(DurationFromMS, "intervalMS", q, q.intervalms());
    if (!interval.ok()) return interval.error();
    auto from = QueryField(TimeFromEpochMS, "fromEpochMS", q, q.timerange().fromepochms());
    if (!from.ok()) return from.error();
    auto to = QueryField(TimeFromEpochMS, "toEpochMS", q, q.timerange().toepochms());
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

namespace {

// The protobuf wire form, written by hand around the frames so that they need not be copied into
// a message first: a length-delimited field is its tag byte, the varint length, the bytes.
constexpr char kFieldOneBytes = 0x0a;  // field 1, length-delimited: responses, map key, frames
constexpr char kFieldTwoBytes = 0x12;  // field 2, length-delimited: map value
// Frames below this size are copied in with the fields around them rather than sent as slices of
// their own.
constexpr size_t kInlineFrameBytes = 16 << 10;

void AppendVarint(std::string& out, uint64_t v) {
  uint8_t buf[10];
  const uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(v, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf));
}

size_t FieldSize(size_t len) { return 1 + google::protobuf::io::CodedOutputStream::VarintSize64(len) + len; }

// A slice that owns the bytes it points at; when gRPC is done with them, a large buffer's memory
// goes back to the cache for the next large answer.
grpc::Slice TakeSlice(memory::OutputBuffer bytes) {
  auto* owned = new memory::OutputBuffer(std::move(bytes));
  return grpc::Slice(
      grpc_slice_new_with_user_data(
          owned->data(), owned->size(), [](void* p) { delete static_cast<memory::OutputBuffer*>(p); }, owned),
      grpc::Slice::STEAL_REF);
}

// Encodes the frame and lets it go. A frame that nothing else holds is freed column by column while
// it is encoded.
errors::Result<grpc::Slice> EncodeFrame(std::shared_ptr<data::Frame> frame, DataFrameFormat format,
                                        std::string_view ref_id) {
  const bool own = frame.use_count() == 1;
  if (format == DataFrameFormatArrow) {
    auto bytes = own ? data::MarshalArrowReleasing(*frame, ref_id) : data::MarshalArrow(*frame, ref_id);
    if (!bytes.ok()) return bytes.error();
    frame.reset();
    return TakeSlice(std::move(bytes).value());
  }
  // A writer of its own rather than a pooled one: its buffer goes to the wire as it is.
  data::JsonWriter w;
  if (auto err = own ? data::WriteFrameJSONReleasing(w, *frame, data::IncludeAll, ref_id)
                     : data::WriteFrameJSON(w, *frame, data::IncludeAll, ref_id)) {
    return err;
  }
  frame.reset();
  return TakeSlice(w.Release());
}

}  // namespace

errors::Error QueryDataResponseToWire(QueryDataResponse&& resp, DataFrameFormat format, grpc::ByteBuffer* out,
                                      size_t max_bytes) {
  if (format != DataFrameFormatArrow && format != DataFrameFormatJSON) {
    return errors::New("unsupported data frame format");
  }
  std::vector<grpc::Slice> slices;
  size_t total_bytes = 0;
  for (auto& [ref_id, d] : resp.Responses) {
    std::vector<grpc::Slice> frames;
    frames.reserve(d.Frames.size());
    size_t frame_bytes = 0;
    for (auto& frame : d.Frames) {
      if (!frame) return errors::New("frame can not be nil");
      // A frame without a reference ID of its own goes out under its query's.
      const std::string frame_ref = frame->RefID.empty() ? ref_id : frame->RefID;
      auto bytes = EncodeFrame(std::move(frame), format, frame_ref);
      if (!bytes.ok()) return bytes.error();
      frame_bytes += bytes->size();
      frames.push_back(std::move(bytes).value());
    }
    errors::Error err = d.Error;
    status::Source source = d.ErrorSource;
    // A message past what gRPC can serialise would abort the process: the query whose frames take
    // the response over the bound fails alone, and its frames are given back.
    if (total_bytes + frame_bytes > max_bytes) {
      frames.clear();
      err = errors::Errorf("the frames of query {:?} are too large to send: they take the response past {} bytes",
                           ref_id, max_bytes);
      source = status::Source(status::SourcePlugin);
    } else {
      total_bytes += frame_bytes;
    }
    // The response's other fields come after its frames, as protobuf orders them by number.
    pluginv2::DataResponse rest;
    rest.set_format(static_cast<pluginv2::DataFrameFormat>(format));
    if (err) rest.set_error(err.Message());
    if (auto s = status::EffectiveStatus(d.Status, err)) rest.set_status(int32_t(*s));
    rest.set_errorsource(source.value());
    const std::string tail = rest.SerializeAsString();

    size_t value_len = tail.size();
    for (const grpc::Slice& f : frames) value_len += FieldSize(f.size());
    const size_t entry_len = FieldSize(ref_id.size()) + FieldSize(value_len);
    std::string head;
    head.push_back(kFieldOneBytes);
    AppendVarint(head, entry_len);
    head.push_back(kFieldOneBytes);
    AppendVarint(head, ref_id.size());
    head += ref_id;
    head.push_back(kFieldTwoBytes);
    AppendVarint(head, value_len);
    for (grpc::Slice& f : frames) {
      head.push_back(kFieldOneBytes);
      AppendVarint(head, f.size());
      if (f.size() < kInlineFrameBytes) {
        head.append(reinterpret_cast<const char*>(f.begin()), f.size());
        continue;
      }
      slices.emplace_back(head);
      head.clear();
      slices.push_back(std::move(f));
    }
    head += tail;
    slices.emplace_back(head);
  }
  *out = grpc::ByteBuffer(slices.data(), slices.size());
  return errors::Error();
}

}  // namespace vontra::sdk::backend
