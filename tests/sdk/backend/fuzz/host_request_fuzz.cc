// Fuzz target: the host's request messages as raw bytes. The first byte picks the call (data query,
// chunked data query, health check, resource call), the rest is parsed as its request and run through
// that service's adapter in front of handlers that echo the request's texts and times back as
// frames. Every answer must encode: Arrow files read back through the host simulator's reader, JSON
// frames are well formed, texts in string fields are valid UTF-8, and the reply message parses again
// as the host would read it. The mutation driver (tests/support) or libFuzzer runs it.
#include <string>
#include <string_view>

#include "sdk/backend/adapter/data_adapter.h"
#include "sdk/backend/adapter/diagnostics_adapter.h"
#include "sdk/backend/adapter/resource_adapter.h"
#include "sdk/context/context.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/metrics/registry.h"
#include "tests/support/collecting_writer.h"
#include "tests/support/fuzz_checks.h"
#include "tests/support/fuzz_driver.h"

namespace {

namespace backend = vontra::sdk::backend;
namespace data = vontra::sdk::data;
namespace errors = vontra::sdk::errors;
using vontra::sdk::Context;

using vontra::test_support::CollectingWriter;

// The raw tick count is passed on as nanoseconds, so the result is the same instant only while
// backend::Time counts in nanoseconds.
data::Time ToFrameTime(backend::Time t) { return data::Time::FromUnixNano(t.time_since_epoch().count()); }

// One frame per query with what the host sent: its texts in string fields, its times in time fields.
std::shared_ptr<data::Frame> EchoFrame(const backend::DataQuery& q, const backend::DataRequestBase& req) {
  // The seed queries end their JSON in a lone \xC3, which is not valid UTF-8, so the encoders meet
  // broken text here.
  std::vector<std::string> texts = {q.RefID, q.QueryType, q.JSON, req.PluginContext.PluginID,
                                    req.PluginContext.Namespace};
  // Each header becomes one text, so the length of the field follows the request.
  for (const auto& [key, value] : req.Headers) texts.push_back(key + "=" + value);
  // A request without data source settings adds no texts here.
  if (const auto& ds = req.PluginContext.DataSourceInstanceSettings) {
    texts.insert(texts.end(), {ds->Name, ds->URL, ds->JSONData});
  }
  // The fields differ in length: without headers and data source, texts has five values, times two
  // and interval one. The encoders therefore also meet columns that do not line up.
  auto frame = data::NewFrame(
      q.RefID, data::NewField("texts", nullptr, texts),
      data::NewField("times", nullptr,
                     std::vector<data::Time>{ToFrameTime(q.TimeRange.From), ToFrameTime(q.TimeRange.To)}),
      data::NewField("interval", nullptr, std::vector<int64_t>{q.Interval.count()}));
  return frame;
}

// One object serves as handler for the four calls. It has no data members, so a single instance
// can be reused from one input to the next.
struct Echo final : backend::QueryDataHandler,
                    backend::QueryChunkedDataHandler,
                    backend::CheckHealthHandler,
                    backend::CallResourceHandler {
  errors::Result<std::shared_ptr<backend::QueryDataResponse>> QueryData(const Context&,
                                                                        const backend::QueryDataRequest& req) override {
    auto resp = std::make_shared<backend::QueryDataResponse>();
    for (const auto& q : req.Queries) {
      // Queries with the same RefID share an entry: two queries named "A" give one response with
      // two frames.
      auto& r = resp->Responses[q.RefID];
      r.Frames.push_back(EchoFrame(q, req));
      // The frame stays beside the error, so a response with both has to encode. The error message
      // is the query's raw JSON, whatever bytes that holds.
      if (q.QueryType == "fail") r.Error = errors::New(q.JSON);
    }
    return resp;
  }
  errors::Error QueryChunkedData(const Context& ctx, const backend::QueryChunkedDataRequest& req,
                                 backend::ChunkedDataWriter& w) override {
    for (const auto& q : req.Queries) {
      // The first failed write ends the call, and the queries after it are not written.
      if (auto err = w.WriteFrame(ctx, q.RefID, q.QueryType, EchoFrame(q, req))) return err;
    }
    return {};
  }
  errors::Result<backend::CheckHealthResult> CheckHealth(const Context&,
                                                         const backend::CheckHealthRequest& req) override {
    std::string message = req.PluginContext.PluginID;
    // Header texts go into the message unchanged, so the adapter has to cope with whatever the
    // request held.
    for (const auto& [key, value] : req.Headers) message += key + "=" + value;
    return backend::CheckHealthResult{.Status = backend::HealthStatusOk, .Message = message, .JSONDetails = ""};
  }
  errors::Error CallResource(const Context&, const backend::CallResourceRequest& req,
                             backend::CallResourceResponseSender& sender) override {
    return sender.Send(backend::CallResourceResponse{.Status = 200, .Headers = req.Headers, .Body = req.Body});
  }
};

// The host reads the reply with a strict parser: what we send must parse again.
template <typename M>
void CheckReply(const M& reply) {
  M back;
  // Protobuf can serialize a string field with invalid UTF-8 and then refuse it when parsing, so
  // only reading the bytes back shows that the host can take them.
  if (!back.ParseFromString(reply.SerializeAsString())) {
    vontra::fuzz::Fail("the reply does not parse again", reply.ShortDebugString());
  }
}

// Format 1 is checked as JSON and any other number as Arrow, so a mutated value such as 7 must
// still give a readable Arrow file.
void CheckFrame(const std::string& bytes, pluginv2::DataFrameFormat format) {
  if (format == pluginv2::DataFrameFormat(1)) {
    vontra::fuzz::CheckJSON(bytes);
  } else {
    vontra::fuzz::CheckArrowReadsBack(bytes);
  }
}

template <typename Request>
bool ParseRequest(Request& req, std::string_view bytes) {
  // Protobuf takes the size as an int, so an input has to stay below 2 GiB.
  return req.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// False when the bytes do not parse as the request of the call.
bool Run(uint8_t call, std::string_view bytes) {
  static const auto echo = std::make_shared<Echo>();
  // The remainder gives each possible first byte a call: 6 runs the health check just as 2 does.
  switch (call % 4) {
    case 0: {
      pluginv2::QueryDataRequest req;
      if (!ParseRequest(req, bytes)) return false;
      backend::dataSDKAdapter adapter(echo, echo);
      grpc::ByteBuffer buffer;
      // An error from the adapter is an accepted outcome. The request did parse, so the input
      // counts as useful although there is no reply to check.
      if (adapter.QueryData(Context(), req, &buffer)) return true;
      std::vector<grpc::Slice> slices;
      std::string wire;
      // QueryData hands back encoded bytes instead of a message. A field may run across two
      // slices, so they are joined before parsing.
      if (buffer.Dump(&slices).ok()) {
        for (const grpc::Slice& s : slices) wire.append(reinterpret_cast<const char*>(s.begin()), s.size());
      }
      pluginv2::QueryDataResponse resp;
      if (!resp.ParseFromString(wire)) vontra::fuzz::Fail("the QueryData reply does not parse", "");
      for (const auto& [ref_id, r] : resp.responses()) {
        // The format is read from each response, not from the request, because the reader on the
        // other side has only the reply to go by.
        for (const std::string& frame : r.frames()) CheckFrame(frame, r.format());
      }
      CheckReply(resp);
      return true;
    }
    case 1: {
      pluginv2::QueryChunkedDataRequest req;
      if (!ParseRequest(req, bytes)) return false;
      backend::dataSDKAdapter adapter(echo, echo);
      CollectingWriter<pluginv2::QueryChunkedDataResponse> out;
      (void)adapter.QueryChunkedData(Context(), req, &out);
      // The result of the call is ignored: messages sent before a failure have already left for
      // the host and must hold up on their own.
      for (const auto& msg : out.sent) {
        // A message without a frame has nothing to decode and goes straight to the reply check.
        if (!msg.frame().empty()) CheckFrame(msg.frame(), msg.format());
        CheckReply(msg);
      }
      return true;
    }
    case 2: {
      pluginv2::CheckHealthRequest req;
      if (!ParseRequest(req, bytes)) return false;
      backend::diagnosticsSDKAdapter adapter(vontra::sdk::metrics::DefaultRegistry(), echo);
      pluginv2::CheckHealthResponse resp;
      if (adapter.CheckHealth(Context(), req, &resp)) return true;
      CheckReply(resp);
      return true;
    }
    // Reached for remainder 3 alone.
    default: {
      pluginv2::CallResourceRequest req;
      if (!ParseRequest(req, bytes)) return false;
      backend::resourceSDKAdapter adapter(echo);
      CollectingWriter<pluginv2::CallResourceResponse> out;
      (void)adapter.CallResource(Context(), req, &out);
      for (const auto& msg : out.sent) CheckReply(msg);
      return true;
    }
  }
}

}  // namespace

// Returning -1 tells libFuzzer to keep the input out of its corpus, and 0 lets it stay. A single
// byte is enough for a run: the rest is then empty, which protobuf reads as a message with default
// values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  vontra::fuzz::SilenceProtobufLogs();
  if (size == 0) return -1;
  return Run(bytes[0], std::string_view(reinterpret_cast<const char*>(bytes) + 1, size - 1)) ? 0 : -1;
}

// Gives six seeds: a plain and a chunked query for each of the two formats, one health check and
// one resource call. Each starts with the byte that Run uses to pick the call.
std::vector<std::string> FuzzSeeds() {
  pluginv2::PluginContext pc;
  pc.set_orgid(1);
  pc.set_pluginid("vontra-meridaldb-datasource");
  pc.set_useragent("Vontra/10.1.0 (linux; amd64)");
  (*pc.mutable_vontraconfig())["VT_APP_URL"] = "http://host";
  auto* ds = pc.mutable_datasourceinstancesettings();
  ds->set_id(7);
  ds->set_name("db");
  ds->set_url("https://db.example");
  ds->set_jsondata(R"({"authKind":0})");
  ds->set_lastupdatedms(1700000000000);
  (*ds->mutable_decryptedsecurejsondata())["token"] = "t";
  // A negative value puts this update time before the epoch.
  pc.mutable_appinstancesettings()->set_lastupdatedms(-1);

  pluginv2::QueryDataRequest data;
  *data.mutable_plugincontext() = pc;
  (*data.mutable_headers())["http_Authorization"] = "Bearer x";
  for (const char* ref : {"A", "B"}) {
    auto* q = data.add_queries();
    q->set_refid(ref);
    // B takes the error path of Echo::QueryData and A does not, so one reply holds both kinds of
    // response.
    q->set_querytype(ref[0] == 'B' ? "fail" : "");
    q->set_intervalms(1000);
    q->mutable_timerange()->set_fromepochms(1700000000000);
    // The range is 3600000 ms long, which is one hour.
    q->mutable_timerange()->set_toepochms(1700003600000);
    // The doubled backslash puts the four characters \xff into the SQL text, which is no valid
    // JSON escape, while \xC3 at the end is one raw byte.
    q->set_json("{\"rawSql\":\"select \\xff\",\"format\":\"table\"}\xC3");
  }
  std::vector<std::string> seeds;
  for (int format : {0, 1}) {
    data.set_format(pluginv2::DataFrameFormat(format));
    // The prefix is a char, not a string literal: "\0" would count as an empty C string and add no
    // byte.
    seeds.push_back('\0' + data.SerializeAsString());
    pluginv2::QueryChunkedDataRequest chunked;
    // The chunked request is filled from the bytes of the plain one, so it carries over what the
    // two messages share in field numbers and types.
    chunked.ParseFromString(data.SerializeAsString());
    seeds.push_back('\1' + chunked.SerializeAsString());
  }
  pluginv2::CheckHealthRequest health;
  *health.mutable_plugincontext() = pc;
  (*health.mutable_headers())["X-Id-Token"] = "t";
  seeds.push_back('\2' + health.SerializeAsString());
  pluginv2::CallResourceRequest resource;
  *resource.mutable_plugincontext() = pc;
  resource.set_path("/x");
  resource.set_method("GET");
  (*resource.mutable_headers())["Accept"].add_values("*/*");
  // The space ends the hex escape. A "b" right after \xFF would be taken as a further hex digit.
  resource.set_body("\xFF body");
  seeds.push_back('\3' + resource.SerializeAsString());
  return seeds;
}
