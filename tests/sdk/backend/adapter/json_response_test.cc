/*
 * Checks the JSON form of query responses in both directions: one DataResponse, a whole
 * QueryDataResponse keyed by reference ID, and the reader that takes such a document back. Written
 * text is compared as an exact string, so the order of members and which ones are left out are
 * part of what is checked. The reader gets the writer's output for the round trip and handwritten
 * documents for most failures.
 */
#include "sdk/backend/adapter/json_response.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/data/frame.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend {
namespace {

using ::testing::HasSubstr;

// kFrameDoc below is the exact JSON of this frame, so the two must change together.
data::Frames OneFrame() {
  auto frame = data::NewFrame("f", data::NewField<int64_t>("n", nullptr, std::vector<int64_t>{1, 2}));
  frame->SetRefID("A");
  return {frame};
}

// Values are stored by column: [[1,2]] is one field with two rows, not two fields with one row.
constexpr std::string_view kFrameDoc =
    R"({"schema":{"name":"f","refId":"A","fields":[{"name":"n","type":"number","typeInfo":{"frame":"int64"}}]},)"
    R"("data":{"values":[[1,2]]}})";

TEST(DataResponseToJSONTest, StatusAndMembers) {
  struct Case {
    std::string name;
    DataResponse response;
    std::string want;
  };
  // The initialisers give frames, error, status and error source, in that order. Without an error,
  // status 0 is written as 200 and the invalid 700 is left out. With an error, a valid status such
  // as 404 is kept, and 0 or 700 gives way to one derived from the error: 504 for an exceeded
  // deadline, even when wrapped, and 500 for a plain error. The error source is written with an
  // error even when it is empty.
  const std::vector<Case> cases = {
      {"status 0 without error", DataResponse{}, R"({"status":200})"},
      {"status 700 without error", DataResponse{{}, {}, 700, {}}, "{}"},
      {"a valid status is kept", DataResponse{{}, errors::New("gone"), 404, {}},
       R"({"error":"gone","errorSource":"","status":404})"},
      {"an invalid status with an error is derived from it",
       DataResponse{{},
                    errors::Wrapf(errors::DeadlineExceeded(), "query <1>: {}", errors::DeadlineExceeded()),
                    0,
                    status::Source("downstream")},
       R"({"error":"query <1>: context deadline exceeded","errorSource":"downstream","status":504})"},
      {"a plain error gets 500", DataResponse{{}, errors::New("a\"b"), 700, status::Source("plugin")},
       R"({"error":"a\"b","errorSource":"plugin","status":500})"},
      {"frames", DataResponse{OneFrame(), {}, 0, {}},
       std::string(R"({"status":200,"frames":[)") + std::string(kFrameDoc) + "]}"},
  };
  for (const auto& c : cases) {
    auto json = DataResponseToJSON(c.response);
    ASSERT_TRUE(json.ok()) << c.name << ": " << json.error().Message();
    EXPECT_EQ(*json, c.want) << c.name;
  }
}

TEST(QueryDataResponseToJSONTest, ResultsInKeyOrder) {
  QueryDataResponse response;
  EXPECT_EQ(*QueryDataResponseToJSON(response), R"({"results":{}})");
  // Inserted as B, A, <&> but written in byte order, where < (0x3C) comes before A (0x41). The
  // characters <, & and > are not escaped.
  response.Responses["B"] = DataResponse{};
  response.Responses["A"] = DataResponse{{}, {}, 201, {}};
  response.Responses["<&>"] = DataResponse{};
  EXPECT_EQ(*QueryDataResponseToJSON(response),
            R"({"results":{"<&>":{"status":200},"A":{"status":201},"B":{"status":200}}})");

  // The first field has one row and the second has none. One such frame fails the whole document,
  // although the other responses could be written.
  auto ragged = data::NewFrame("", data::NewField<int8_t>("", nullptr, std::vector<int8_t>{1}),
                               data::NewField<int8_t>("", nullptr, std::vector<int8_t>{}));
  response.Responses["C"] = DataResponse{{ragged}, {}, 0, {}};
  auto failed = QueryDataResponseToJSON(response);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Message(), HasSubstr("frame has different field lengths"));
}

TEST(QueryDataResponseFromJSONTest, ReadsWhatIsWritten) {
  QueryDataResponse response;
  response.Responses["A"] = DataResponse{OneFrame(), errors::New("partial"), 206, status::Source("downstream")};
  // An empty reference ID is a valid key and must survive the round trip.
  response.Responses[""] = DataResponse{{}, {}, 0, {}};
  const std::string json = *QueryDataResponseToJSON(response);

  auto back = QueryDataResponseFromJSON(json);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_EQ(back->Responses.size(), 2u);
  const DataResponse& a = back->Responses.at("A");
  EXPECT_EQ(a.Error.Message(), "partial");
  EXPECT_EQ(a.ErrorSource.value(), "downstream");
  EXPECT_EQ(a.Status.value(), 206);
  ASSERT_EQ(a.Frames.size(), 1u);
  EXPECT_EQ(a.Frames[0]->RefID, "A");
  // The status was 0 when written and reads back as 200, because the writer puts 200 for a
  // response without an error.
  EXPECT_EQ(back->Responses.at("").Status.value(), 200);
  // The text is stable although the record changed: 0 and 200 are written alike.
  EXPECT_EQ(*QueryDataResponseToJSON(*back), json);
}

TEST(QueryDataResponseFromJSONTest, BadInputFailsWithAMessage) {
  struct Case {
    std::string json;
    std::string want;
  };
  // Messages with bind l1 concern members of the outermost object, and those with bind l2 the
  // members of one data response. Unknown and repeated members are errors instead of being
  // skipped. 4294967296 is 2 to the power of 32, which would turn into 0 if it were cut to 32
  // bits.
  const std::vector<Case> cases = {
      {R"({"results":{},"results":{}})", "read results: already found results"},
      {R"({"results":{},"extra":1})", "bind l1: unexpected field: extra"},
      {R"({"results":{"A":{"status":200,"frame":[]}}})", "bind l2: unexpected field: frame"},
      {R"({"results":{"A":{"status":"200"}}})", "bind l2: status: expected an integer"},
      {R"({"results":{"A":{"status":4294967296}}})", "bind l2: status: 4294967296 is out of range"},
      {R"({"results":{"A":{"error":1}}})", "bind l2: error: expected a string"},
      {R"({"results":{"A":{"errorSource":false}}})", "bind l2: errorSource: expected a string"},
      {R"({"results":{"A":{"frames":{}}}})", "bind l2: frames: expected an array"},
      {R"({"results":{"A":{"frames":[{"data":{"values":[[1]]}}]}}})", "fields is nil"},
      {R"({"results":{"A":[]}})", "read results: expected a data response object"},
      {R"({"results":[]})", "read results: expected an object"},
      {R"([])", "read response: expected an object"},
      {R"({"results":{}} {})", "more data after the document"},
  };
  for (const auto& c : cases) {
    auto r = QueryDataResponseFromJSON(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_THAT(r.error().Message(), HasSubstr(c.want)) << c.json;
  }

  QueryDataResponse response;
  response.Responses["A"] = DataResponse{OneFrame(), errors::New("x"), 0, {}};
  const std::string json = *QueryDataResponseToJSON(response);
  // Cuts the document at each length from 0 up to one byte short of the whole. The last byte
  // closes the outermost object, so no prefix is complete and each one must be refused.
  for (size_t n = 0; n < json.size(); ++n) {
    EXPECT_FALSE(QueryDataResponseFromJSON(json.substr(0, n)).ok()) << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace vontra::sdk::backend
