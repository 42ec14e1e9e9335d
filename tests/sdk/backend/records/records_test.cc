/*
 * Exercises the record types around request handling: status text, time ranges, stream sending,
 * initial stream data, and the forwarding layers in front of a handler. Packets go from
 * StreamSender into a recording double, so a test sees both the bytes that passed and the error
 * that came back. Queries and health checks go from BaseHandler through Handlers to a fake data
 * source held in two slots. A slot has to be filled before its call, since an empty one throws.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "sdk/backend/records/base_handler.h"
#include "sdk/backend/records/check_health.h"
#include "sdk/backend/records/handlers.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/backend/records/stream.h"
#include "sdk/backend/records/stream_sender.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend {
namespace {

using namespace std::chrono_literals;

TEST(HealthStatus, Texts) {
  EXPECT_EQ(String(HealthStatusUnknown), "UNKNOWN");
  EXPECT_EQ(String(HealthStatusOk), "OK");
  EXPECT_EQ(String(HealthStatusError), "ERROR");
  // A value outside the enumeration prints as its decimal number, sign included, instead of
  // falling back to "UNKNOWN".
  EXPECT_EQ(String(static_cast<HealthStatus>(7)), "7");
  EXPECT_EQ(String(static_cast<HealthStatus>(-1)), "-1");
}

TEST(TimeRange, DurationIsToMinusFrom) {
  TimeRange range{.From = Time(1s), .To = Time(2500ms)};
  EXPECT_EQ(range.Duration(), 1500ms);
}

// Stands in for the transport. It records the packet before returning the preset result, so a
// failing send still shows up in sent; the default result means success.
class RecordingPacketSender : public StreamPacketSender {
 public:
  errors::Error Send(const StreamPacket& packet) override {
    sent.push_back(packet.Data);
    return result;
  }
  std::vector<std::string> sent;
  errors::Error result;
};

TEST(StreamSender, SendJSONChecksValidity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"{", false},
      {"", false},
      {"  ", false},
      {"{\"a\":1} {}", false},  // two documents
      {"[1,]", false},
      {"{\"a\":\"\xff\"}", false},  // not UTF-8
      {"{\"a\":[1,2,{\"b\":null}]}", true},
      {" 42 ", true},
      {"\"text\"", true},
  };
  for (const auto& c : cases) {
    RecordingPacketSender packets;
    StreamSender sender(packets);
    errors::Error err = sender.SendJSON(c.bytes);
    if (c.valid) {
      EXPECT_FALSE(err) << c.bytes;
      // The text goes out byte for byte: " 42 " keeps its spaces, so validation must not reformat
      // what it accepts.
      EXPECT_EQ(packets.sent, std::vector<std::string>{c.bytes});
    } else {
      EXPECT_EQ(err.Message(), "invalid JSON data") << c.bytes;
      EXPECT_TRUE(packets.sent.empty()) << c.bytes;
    }
  }
}

// SendBytes skips the JSON check, which is why "{" reaches the transport here though SendJSON
// refuses it. Both methods hand the transport's own error back to the caller.
TEST(StreamSender, SendBytesSendsAnythingAndReturnsTheSendError) {
  RecordingPacketSender packets;
  packets.result = errors::New("stream closed");
  StreamSender sender(packets);
  EXPECT_EQ(sender.SendBytes("{").Message(), "stream closed");
  EXPECT_EQ(sender.SendJSON("{}").Message(), "stream closed");
  EXPECT_EQ(packets.sent, (std::vector<std::string>{"{", "{}"}));
}

TEST(StreamSender, SendFrameSendsTheFrameDocument) {
  RecordingPacketSender packets;
  StreamSender sender(packets);
  auto frame = data::NewFrame("f", data::NewField("v", nullptr, std::vector<double>{1.5}));
  // An error converts to true, so ASSERT_FALSE means the send succeeded. Data-only output leaves
  // the schema out, so neither the frame name "f" nor the field name "v" appears in the packet.
  ASSERT_FALSE(sender.SendFrame(*frame, data::IncludeDataOnly));
  ASSERT_EQ(packets.sent.size(), 1u);
  EXPECT_EQ(packets.sent[0], "{\"data\":{\"values\":[[1.5]]}}");
}

TEST(InitialData, OnlyFromValidJSON) {
  auto ok = NewInitialData("{\"x\":1}");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Data(), "{\"x\":1}");
  auto bad = NewInitialData("{\"x\":");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid initial data");
}

// Answers QueryData and CheckHealth and records the context values it saw.
class FakeDataSource : public QueryDataHandler, public CheckHealthHandler {
 public:
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override {
    seen_ref = req.Queries.empty() ? "" : req.Queries[0].RefID;
    auto resp = std::make_shared<QueryDataResponse>();
    // The response is keyed by the first query's RefID, and 201 is a distinctive status that shows
    // the answer came from this fake.
    resp->Responses[seen_ref] = DataResponse{.Status = 201};
    return resp;
  }
  errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) override {
    // A default request has OrgID 0, which gives the tests a simple way to reach the error path.
    if (req.PluginContext.OrgID == 0) return errors::New("no org");
    return CheckHealthResult{.Status = HealthStatusOk, .Message = "fine"};
  }
  std::string seen_ref;
};

// One object fills both slots, yet each call must reach the method of its own kind.
TEST(Handlers, ForwardToTheSlotOfEachKind) {
  auto ds = std::make_shared<FakeDataSource>();
  auto handlers = std::make_shared<Handlers>();
  handlers->QueryDataHandler = ds;
  handlers->CheckHealthHandler = ds;

  QueryDataRequest req;
  req.Queries = {DataQuery{.RefID = "A"}};
  auto resp = handlers->QueryData(Context(), req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(ds->seen_ref, "A");
  EXPECT_EQ(resp.value()->Responses.at("A").Status, 201);

  EXPECT_EQ(handlers->CheckHealth(Context(), {}).error().Message(), "no org");
  CheckHealthRequest health{.PluginContext = {.OrgID = 1}};
  EXPECT_EQ(handlers->CheckHealth(Context(), health)->Message, "fine");

  // A BaseHandler in front forwards unchanged.
  BaseHandler base(handlers);
  EXPECT_EQ(base.QueryData(Context(), req).value()->Responses.count("A"), 1u);
  EXPECT_EQ(base.CheckHealth(Context(), health)->Status, HealthStatusOk);
}

TEST(Handlers, EmptySlotIsAProgrammingError) {
  Handlers handlers;
  RecordingPacketSender packets;
  StreamSender sender(packets);
  // A missing handler is reported by exception and not through the returned error, and BaseHandler
  // refuses a null target as early as construction.
  EXPECT_THROW(handlers.QueryData(Context(), {}), std::logic_error);
  EXPECT_THROW(handlers.RunStream(Context(), {}, sender), std::logic_error);
  EXPECT_THROW(handlers.CollectMetrics(Context(), {}), std::logic_error);
  EXPECT_THROW(BaseHandler(nullptr), std::invalid_argument);
}

TEST(CallResourceResponseSenderFunc, CallsTheFunction) {
  std::vector<int> codes;
  CallResourceResponseSenderFunc sender([&](const CallResourceResponse& r) {
    codes.push_back(r.Status);
    return r.Status >= 500 ? errors::New("failed") : errors::Error();
  });
  // Calling through the base reference proves the wrapper overrides Send. Codes from 500 up make
  // the lambda fail, so 200 passes and 503 returns "failed".
  CallResourceResponseSender& as_interface = sender;
  EXPECT_FALSE(as_interface.Send({.Status = 200}));
  EXPECT_EQ(as_interface.Send({.Status = 503}).Message(), "failed");
  EXPECT_EQ(codes, (std::vector<int>{200, 503}));
}

}  // namespace
}  // namespace vontra::sdk::backend
