/*
 * Checks the conversions between the protobuf messages on the wire and the SDK's own records, in
 * both directions, and the answers the data, stream and resource adapters give. Response tests
 * build a QueryDataResponse, encode it through ToWire into a gRPC byte buffer and read it back
 * with Parsed, so they compare real wire content. Request tests fill a protobuf message and look
 * at the converted record or at the error. The adapter tests call the adapters directly with a
 * fixed handler or none, and collect streamed messages in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <limits>

#include "sdk/backend/adapter/convert_from_proto.h"
#include "sdk/backend/adapter/convert_requests.h"
#include "sdk/backend/adapter/data_adapter.h"
#include "sdk/backend/adapter/resource_adapter.h"
#include "sdk/backend/adapter/stream_adapter.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"
#include "tests/support/collecting_writer.h"

namespace vontra::sdk::backend {
namespace {

using vontra::test_support::CollectingWriter;

// Builds a new frame on each call, so a test controls who else holds it. The empty default ref_id
// leaves the encoder to fill in the query's own reference ID.
std::shared_ptr<data::Frame> OneRowFrame(std::string ref_id = "") {
  auto f = data::NewFrame("f", data::NewField("v", nullptr, std::vector<int64_t>{7}));
  f->RefID = std::move(ref_id);
  return f;
}

// The message a serialised response holds; fails the test when it does not parse.
pluginv2::QueryDataResponse Parsed(const grpc::ByteBuffer& buffer) {
  // Dump hands the buffer back as a list of slices, which are joined first because ParseFromString
  // wants one contiguous string.
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  std::string bytes;
  for (const grpc::Slice& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  pluginv2::QueryDataResponse msg;
  EXPECT_TRUE(msg.ParseFromString(bytes));
  return msg;
}

// QueryDataResponseToWire into a message.
errors::Error ToWire(const QueryDataResponse& resp, DataFrameFormat format, pluginv2::QueryDataResponse* out,
                     size_t max_bytes = kMaxQueryDataResponseBytes) {
  grpc::ByteBuffer buffer;
  // Encodes a copy, so the caller can encode the same response again with another format or bound.
  // The copy shares the frames with the original through their pointers, so the frames have a
  // second holder during the encoding.
  errors::Error err = QueryDataResponseToWire(QueryDataResponse(resp), format, &buffer, max_bytes);
  // On an error the output message keeps what an earlier call put there, so failing cases look at
  // the returned error alone.
  if (!err) *out = Parsed(buffer);
  return err;
}

// One response carries five queries, each fixing a different mix of frames, status, error and
// source, so the rules are also shown not to leak from one query into another.
TEST(QueryDataResponseToWire, FramesStatusesAndSources) {
  QueryDataResponse resp;
  resp.Responses["A"].Frames = {OneRowFrame(), OneRowFrame("keep")};
  resp.Responses["B"].Error = errors::New("failed");  // status from the error
  resp.Responses["C"].Status = 42;                    // invalid, no error: unset
  resp.Responses["D"].Status = 404;
  resp.Responses["D"].Error = errors::New("missing");  // valid status kept
  resp.Responses["E"].ErrorSource = "downstream";      // copied without an error

  pluginv2::QueryDataResponse wire;
  ASSERT_FALSE(ToWire(resp, DataFrameFormatJSON, &wire));
  // Query A sets no status and no error and goes out as 200, while B, with an error and no status,
  // goes out as 500.
  const auto& a = wire.responses().at("A");
  ASSERT_EQ(a.frames_size(), 2);
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.format(), pluginv2::DataFrameFormat(1));
  // The frames go out under their query's reference ID unless they have one; the records that were
  // encoded stay as they were.
  EXPECT_EQ(resp.Responses["A"].Frames[0]->RefID, "");
  // The reference ID sits inside the encoded frame, not in a protobuf field, so the JSON is parsed
  // to see it.
  simdjson::dom::parser parser;
  EXPECT_EQ(std::string_view(parser.parse(a.frames(0))["schema"]["refId"]), "A");
  EXPECT_EQ(std::string_view(parser.parse(a.frames(1))["schema"]["refId"]), "keep");
  EXPECT_EQ(wire.responses().at("B").status(), 500);
  EXPECT_EQ(wire.responses().at("B").error(), "failed");
  EXPECT_EQ(wire.responses().at("C").status(), 0);
  EXPECT_EQ(wire.responses().at("D").status(), 404);
  EXPECT_EQ(wire.responses().at("E").errorsource(), "downstream");
  EXPECT_EQ(wire.responses().at("E").error(), "");

  // An Arrow file starts with the magic ARROW1, so six bytes are enough to tell that the other
  // encoding was used.
  ASSERT_FALSE(ToWire(resp, DataFrameFormatArrow, &wire));
  EXPECT_EQ(wire.responses().at("A").frames(0).substr(0, 6), "ARROW1");

  // An unknown format fails the call as a whole, since no query could be encoded with it.
  EXPECT_EQ(ToWire(resp, static_cast<DataFrameFormat>(2), &wire).Message(), "unsupported data frame format");
  // A null frame in one query also fails the whole call and is not turned into an error of query
  // A.
  resp.Responses["A"].Frames.push_back(nullptr);
  EXPECT_EQ(ToWire(resp, DataFrameFormatJSON, &wire).Message(), "frame can not be nil");
}

// Parsing the buffer and serialising the result must give back identical bytes, which pins field
// order and length encoding and not just the meaning. The response has a single query because
// protobuf promises no order for map entries, so two could differ in bytes and still be equal.
TEST(QueryDataResponseToWire, WritesTheBytesProtobufWrites) {
  // Two hundred values make the second frame long enough in both formats: 1600 bytes of raw int64
  // for Arrow, and at least 200 digits for JSON.
  std::vector<int64_t> many(200);
  QueryDataResponse resp;
  // A frame past 127 bytes takes lengths of more than one byte.
  resp.Responses["A"].Frames = {OneRowFrame(), data::NewFrame("g", data::NewField("v", nullptr, many))};
  resp.Responses["A"].Error = errors::New("partly failed");
  for (DataFrameFormat format : {DataFrameFormatArrow, DataFrameFormatJSON}) {
    grpc::ByteBuffer buffer;
    ASSERT_FALSE(QueryDataResponseToWire(QueryDataResponse(resp), format, &buffer));
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(buffer.Dump(&slices).ok());
    std::string bytes;
    for (const grpc::Slice& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    // ParseFromString accepts fields in any order, so reading the message back would not notice a
    // misplaced field; comparing the bytes does.
    EXPECT_EQ(bytes, Parsed(buffer).SerializeAsString());
    // Guards the premise of the test: a varint holds seven bits per byte, so a length up to 127
    // fits in one byte and the longer case would go untested.
    EXPECT_GT(Parsed(buffer).responses().at("A").frames(1).size(), 127u);
  }
}

// A taken response's frames are freed as they are encoded, unless something else holds them: the
// bytes are the same either way.
TEST(QueryDataResponseToWire, ATakenResponseLeavesTheFramesOthersHoldWhole) {
  for (DataFrameFormat format : {DataFrameFormatArrow, DataFrameFormatJSON}) {
    // The test keeps its own pointer to the second frame, while the first belongs to the response
    // alone. One encoding thus covers both the frame that may be freed and the one that must
    // survive.
    auto held = OneRowFrame();
    QueryDataResponse resp;
    resp.Responses["A"].Frames = {OneRowFrame(), held};
    pluginv2::QueryDataResponse copied;
    // The reference encoding comes first, because the response is given away by the move below.
    ASSERT_FALSE(ToWire(resp, format, &copied));
    grpc::ByteBuffer buffer;
    ASSERT_FALSE(QueryDataResponseToWire(std::move(resp), format, &buffer));
    EXPECT_EQ(Parsed(buffer).SerializeAsString(), copied.SerializeAsString());
    // The row is still there after the encoding, so a frame with another holder was read and not
    // emptied.
    EXPECT_EQ(held->Fields[0]->Len(), 1u);
  }
}

// Sets the bound between one and two encoded frames, so that A fits and B does not, and adds C,
// which has no frames, to show that it is unaffected.
TEST(QueryDataResponseToWire, AResponseOverTheBoundFailsOnlyTheQueryThatPassesIt) {
  QueryDataResponse resp;
  resp.Responses["A"].Frames = {OneRowFrame()};
  resp.Responses["B"].Frames = {OneRowFrame()};
  resp.Responses["C"].Error = errors::New("failed");
  pluginv2::QueryDataResponse wire;
  ASSERT_FALSE(ToWire(resp, DataFrameFormatArrow, &wire));
  // The frame size is measured and not written down, so the test does not depend on how many bytes
  // the Arrow encoding takes.
  const size_t one = wire.responses().at("A").frames(0).size();

  // With a frame of 400 bytes, for example, the bound would be 600: A takes 400 and fits, and B
  // would bring the total to 800.
  ASSERT_FALSE(ToWire(resp, DataFrameFormatArrow, &wire, one + one / 2));
  EXPECT_EQ(wire.responses().at("A").frames_size(), 1);
  // B keeps its entry but loses its frames, and its error names the query and the bound, so the
  // caller still gets an answer for each query it sent.
  const auto& b = wire.responses().at("B");
  EXPECT_EQ(b.frames_size(), 0);
  EXPECT_EQ(b.error(), "the frames of query \"B\" are too large to send: they take the response past " +
                           std::to_string(one + one / 2) + " bytes");
  EXPECT_EQ(b.errorsource(), "plugin");
  EXPECT_EQ(b.status(), 500);
  EXPECT_EQ(wire.responses().at("C").error(), "failed");
}

TEST(RequestConversion, TimesIntervalsAndRequiredMessages) {
  pluginv2::QueryDataRequest req;
  req.mutable_plugincontext()->set_pluginid("p");
  (*req.mutable_headers())["http_X"] = "1";
  auto* q = req.add_queries();
  q->set_refid("A");
  q->set_intervalms(1000);
  // Zero milliseconds is the epoch itself and must come out as the default Time; the end of the
  // range, 1000 ms, becomes one second after it.
  q->mutable_timerange()->set_fromepochms(0);
  q->mutable_timerange()->set_toepochms(1000);
  q->set_json("{\"cql\":\"x\"}");
  req.set_format(pluginv2::DataFrameFormat(1));
  auto parsed = QueryDataRequestFromProto(req);
  ASSERT_TRUE(parsed.ok());
  const DataQuery& dq = parsed->Queries.at(0);
  EXPECT_EQ(dq.Interval, std::chrono::seconds(1));
  EXPECT_EQ(dq.TimeRange.From, Time{});
  EXPECT_EQ(dq.TimeRange.To, Time(std::chrono::seconds(1)));
  EXPECT_EQ(dq.JSON, "{\"cql\":\"x\"}");
  EXPECT_EQ(parsed->Format, DataFrameFormatJSON);
  // The value was stored under "http_X" and is found by asking for "x", so the lookup has to
  // bridge both the prefix and the letter case.
  EXPECT_EQ(parsed->GetHTTPHeader("x"), "1");

  req.mutable_queries(0)->clear_timerange();
  // The error is kept in a variable because errors::As returns a pointer into it, and the code is
  // read through that pointer below.
  const errors::Error no_range = QueryDataRequestFromProto(req).error();
  const auto* missing = errors::As<errors::RpcStatusError>(no_range);
  ASSERT_NE(missing, nullptr);
  // Code 2 is gRPC's UNKNOWN, so a malformed request reaches the host as a failed call and not as
  // an empty time range.
  EXPECT_EQ(missing->code(), 2);
  req.clear_plugincontext();
  // Here the error is a temporary that dies with the statement, which is enough because the
  // pointer is only compared with null.
  EXPECT_NE(errors::As<errors::RpcStatusError>(QueryDataRequestFromProto(req).error()), nullptr);

  pluginv2::CallResourceRequest res;
  res.mutable_plugincontext();
  (*res.mutable_headers())["Accept"].add_values("a");
  (*res.mutable_headers())["Accept"].add_values("b");
  // A header with several values keeps them all, in the order they were added.
  EXPECT_EQ(CallResourceRequestFromProto(res)->Headers.at("Accept"), (std::vector<std::string>{"a", "b"}));
}

// Host times are milliseconds; the records' nanosecond clock spans about 292 years either side of
// 1970. A value beyond it fails the call with a message naming it, instead of wrapping to another
// date.
TEST(RequestConversion, TimesOutsideTheClockFailTheCall) {
  // Integer division rounds towards zero, so both limits still fit when multiplied back to
  // nanoseconds: kMax is 9223372036854 ms, and one more would already overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000;  // 2262-04-11
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1'000'000;  // 1677-09-21
  constexpr int64_t k9999 = 253402300799999;                                 // 9999-12-31T23:59:59.999
  constexpr int64_t k1500 = -14831769600000;                                 // 1500-01-01
  struct Case {
    int64_t from, to, interval, ds_updated, app_updated;
    // Matched as the beginning of the description, so the text after the named field and value is
    // left open.
    std::string want;  // empty: converts
  };
  // The first case puts the time and interval fields at their limits and must convert. Each later
  // case moves one field out of range and leaves the others at zero, so the message can only be
  // about that field.
  const Case cases[] = {
      {kMin, kMax, kMax, kMin, kMax, ""},
      {k9999, 0, 0, 0, 0, "fromEpochMS of query A 253402300799999 is out of range"},
      {0, k1500, 0, 0, 0, "toEpochMS of query A -14831769600000 is out of range"},
      {0, std::numeric_limits<int64_t>::max(), 0, 0, 0, "toEpochMS of query A 9223372036854775807 is out of range"},
      {std::numeric_limits<int64_t>::min(), 0, 0, 0, 0, "fromEpochMS of query A -9223372036854775808 is out of range"},
      {0, 0, kMax + 1, 0, 0, "intervalMS of query A 9223372036855 is out of range"},
      {0, 0, 0, kMin - 1, 0, "data source settings lastUpdatedMS -9223372036855 is out of range"},
      {0, 0, 0, 0, k9999, "app settings lastUpdatedMS 253402300799999 is out of range"},
  };
  for (const Case& c : cases) {
    pluginv2::QueryDataRequest req;
    req.mutable_plugincontext()->mutable_datasourceinstancesettings()->set_lastupdatedms(c.ds_updated);
    req.mutable_plugincontext()->mutable_appinstancesettings()->set_lastupdatedms(c.app_updated);
    auto* q = req.add_queries();
    q->set_refid("A");
    q->set_intervalms(c.interval);
    q->mutable_timerange()->set_fromepochms(c.from);
    q->mutable_timerange()->set_toepochms(c.to);
    auto parsed = QueryDataRequestFromProto(req);
    if (c.want.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
      const DataQuery& dq = parsed->Queries.at(0);
      // Comparing durations of different units converts both to the finer one, so this also fails
      // if the conversion lost or wrapped anything.
      EXPECT_EQ(dq.TimeRange.From.time_since_epoch(), std::chrono::milliseconds(c.from));
      EXPECT_EQ(dq.TimeRange.To.time_since_epoch(), std::chrono::milliseconds(c.to));
      EXPECT_EQ(dq.Interval, std::chrono::milliseconds(c.interval));
      EXPECT_EQ(parsed->PluginContext.DataSourceInstanceSettings->Updated.time_since_epoch(),
                std::chrono::milliseconds(c.ds_updated));
      // The checks below are for failing cases, so a converted request must not reach them.
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << c.want;
    const auto* rpc = errors::As<errors::RpcStatusError>(parsed.error());
    ASSERT_NE(rpc, nullptr) << c.want;
    EXPECT_EQ(rpc->code(), 2);
    EXPECT_THAT(rpc->description(), ::testing::StartsWith(c.want));
  }

  // Health checks and resource calls carry the same settings.
  pluginv2::CheckHealthRequest health;
  // One uses the data source settings and the other the app settings, so between them both
  // timestamps are tried outside the query path.
  health.mutable_plugincontext()->mutable_datasourceinstancesettings()->set_lastupdatedms(k9999);
  EXPECT_FALSE(CheckHealthRequestFromProto(health).ok());
  pluginv2::CallResourceRequest res;
  res.mutable_plugincontext()->mutable_appinstancesettings()->set_lastupdatedms(k1500);
  EXPECT_FALSE(CallResourceRequestFromProto(res).ok());
}

// A data handler that answers as told.
struct FixedQueryData final : QueryDataHandler {
  // The default is a successful result holding a null pointer, that is, neither a response nor an
  // error. The first check in the test below relies on it.
  errors::Result<std::shared_ptr<QueryDataResponse>> answer = std::shared_ptr<QueryDataResponse>();
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context&, const QueryDataRequest&) override {
    return answer;
  }
};

TEST(DataAdapter, WholeCallErrors) {
  auto handler = std::make_shared<FixedQueryData>();
  // The second argument, the handler for chunked queries, is null, which the last part of this
  // test depends on.
  dataSDKAdapter adapter(handler, nullptr);
  pluginv2::QueryDataRequest req;
  req.mutable_plugincontext();
  grpc::ByteBuffer resp;
  // A handler that returns success with a null response is answered with an error, so the null
  // pointer never gets as far as the encoder.
  EXPECT_EQ(adapter.QueryData(Context(), req, &resp).Message(),
            "both response and error are nil, but one must be provided");

  // A handler error for the whole call becomes an RPC status with the plain message. The source
  // tag on the error travels as an ErrorInfo detail, since a gRPC status has no field for it.
  handler->answer = status::DownstreamError(errors::New("gateway down"));
  errors::Error err = adapter.QueryData(Context(), req, &resp);
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->code(), 2);
  EXPECT_EQ(rpc->description(), "gateway down");
  ASSERT_EQ(rpc->details().size(), 1u);
  EXPECT_EQ(rpc->details()[0].type_url, "type.googleapis.com/google.rpc.ErrorInfo");

  CollectingWriter<pluginv2::QueryChunkedDataResponse> chunks;
  // Without a chunked handler the call itself succeeds and the refusal goes out as one message
  // with status 501, so a reader has to look at the chunk and not only at the call's result.
  EXPECT_FALSE(adapter.QueryChunkedData(Context(), pluginv2::QueryChunkedDataRequest(), &chunks));
  ASSERT_EQ(chunks.sent.size(), 1u);
  EXPECT_EQ(chunks.sent[0].status(), 501);
}

TEST(ChunkedDataWriter, SchemaOnceAndRequiredIdentifiers) {
  std::vector<pluginv2::QueryChunkedDataResponse> sent;
  // The callback stands in for the stream and copies each message, so the order and content can be
  // checked afterwards.
  chunkedDataWriter writer(DataFrameFormatJSON, [&](const pluginv2::QueryChunkedDataResponse& m) {
    sent.push_back(m);
    return errors::Error();
  });
  // The schema goes out with the first frame of each frame ID. The second write to f1 leaves it
  // out, and f2 gets it again although it belongs to the same query.
  ASSERT_FALSE(writer.WriteFrame(Context(), "A", "f1", OneRowFrame()));
  ASSERT_FALSE(writer.WriteFrame(Context(), "A", "f1", OneRowFrame()));
  ASSERT_FALSE(writer.WriteFrame(Context(), "A", "f2", OneRowFrame()));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].frame().find("\"schema\""), std::string::npos);
  EXPECT_EQ(sent[1].frame().find("\"schema\""), std::string::npos);
  EXPECT_NE(sent[2].frame().find("\"schema\""), std::string::npos);
  EXPECT_EQ(sent[0].status(), 200);
  EXPECT_EQ(sent[0].refid(), "A");
  // Both identifiers are needed for a reader to put the chunks back together, so an empty one is
  // refused with nothing sent.
  EXPECT_EQ(writer.WriteFrame(Context(), "", "f", OneRowFrame()).Message(), "missing refID identifier");
  EXPECT_EQ(writer.WriteFrame(Context(), "A", "", OneRowFrame()).Message(), "missing frame identifier");
  ASSERT_FALSE(writer.WriteError(Context(), "B", 502, errors::New("bad gateway")));
  EXPECT_EQ(sent.back().status(), 502);
  EXPECT_EQ(sent.back().error(), "bad gateway");
  // Three frames and one error make four messages, which confirms that the two refused writes sent
  // nothing.
  EXPECT_EQ(sent.size(), 4u);
}

// The two adapters answer differently without a handler: the stream adapter returns an RPC error,
// code 12 (UNIMPLEMENTED), while the resource adapter completes the call and sends a response with
// HTTP status 501.
TEST(Adapters, AnswersWithoutAHandler) {
  streamSDKAdapter streams(nullptr);
  pluginv2::SubscribeStreamResponse sub;
  const errors::Error err = streams.SubscribeStream(Context(), {}, &sub);  // kept alive for the search below
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->code(), 12);
  EXPECT_EQ(rpc->description(), "not implemented");

  resourceSDKAdapter resources(nullptr);
  CollectingWriter<pluginv2::CallResourceResponse> out;
  EXPECT_FALSE(resources.CallResource(Context(), {}, &out));
  ASSERT_EQ(out.sent.size(), 1u);
  EXPECT_EQ(out.sent[0].code(), 501);
}

}  // namespace
}  // namespace vontra::sdk::backend
