// What the host simulator makes of answers: frame texts and whole-call errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json/json_frame_writer.h"
#include "sdk/data/labels.h"
#include "tools/host_simulator/frame_text.h"
#include "tools/host_simulator/rpc_error.h"

namespace vontra::tools::host_simulator {
namespace {

namespace data = sdk::data;
using ::testing::HasSubstr;
using ::testing::Not;

// A frame with two fields and three rows as JSON text. The executed query and the notice sit in
// the frame's metadata, where the text output has to find them.
std::string HostsFrameJson() {
  data::Frame frame("hosts", {data::NewField<std::string>("host", nullptr, std::vector<std::string>{"a", "b", "c"}),
                              data::NewField<double>("value", nullptr, std::vector<double>{1.5, 2, 3})});
  frame.Meta = std::make_shared<data::FrameMeta>();
  frame.Meta->ExecutedQueryString = "select host, value from t";
  data::Notice notice;
  notice.Severity = data::NoticeSeverityWarning;
  notice.Text = "one value was dropped";
  frame.Meta->Notices.push_back(notice);
  return *data::FrameToJSON(frame, data::IncludeAll);
}

// A JSON response is drawn as a summary line, the metadata and the table. The row limit affects
// only the rows drawn: the dimensions still say 3 Rows.
TEST(DataResponseText, DrawsJsonFramesWithTheirStringTable) {
  pluginv2::DataResponse r;
  r.set_format(pluginv2::JSON);
  r.set_status(200);
  r.add_frames(HostsFrameJson());
  const std::string text = DataResponseText("A", r, {.max_fields = 10, .row_limit = 2});
  EXPECT_THAT(text, HasSubstr("Query A: status 200, 1 frame (JSON)"));
  EXPECT_THAT(text, HasSubstr("Executed: select host, value from t"));
  EXPECT_THAT(text, HasSubstr("Notice (warning): one value was dropped"));
  EXPECT_THAT(text, HasSubstr("Name: hosts\nDimensions: 2 Fields by 3 Rows"));
  // A row limit of 2 shows one row and the ellipsis row.
  EXPECT_THAT(text, HasSubstr("| a "));
  EXPECT_THAT(text, Not(HasSubstr("| b ")));
  EXPECT_THAT(text, HasSubstr("| ... "));
}

// A failed query has no frames, so its text consists of the status, the error and the error
// source.
TEST(DataResponseText, ShowsErrorsAndBrokenFrames) {
  pluginv2::DataResponse failed;
  failed.set_format(pluginv2::JSON);
  failed.set_status(500);
  failed.set_error("failed to execute query: no such table");
  failed.set_errorsource("downstream");
  const std::string text = DataResponseText("B", failed);
  EXPECT_THAT(text, HasSubstr("Query B: status 500, 0 frames (JSON)"));
  EXPECT_THAT(text, HasSubstr("Error: failed to execute query: no such table"));
  EXPECT_THAT(text, HasSubstr("Error source: downstream"));

  pluginv2::DataResponse broken;
  broken.set_format(pluginv2::JSON);
  // JSON cut off after the key. The text output reports the frame by its index and carries on,
  // while DecodeJsonFrames fails for the response as a whole.
  broken.add_frames("{\"schema\":");
  EXPECT_THAT(DataResponseText("C", broken), HasSubstr("Frame 0 does not read back"));
  EXPECT_FALSE(DecodeJsonFrames(broken).ok());
}

// Puts three frames into one response, one intact, one damaged and one that is not Arrow at all,
// and expects a part of the text for each: a bad frame must not keep the others from being shown.
TEST(DataResponseText, DrawsArrowFilesFromTheFileAndRefusesDamagedOnes) {
  // The columns cover the cases that print differently: a time with a fraction, an empty string,
  // labels, the ends of the int8 range, and nulls in a number and in a boolean column.
  data::Frame frame(
      "hosts",
      {data::NewField<data::Time>(
           "time", nullptr,
           std::vector<data::Time>{data::Time::FromUnix(1709294400, 0), data::Time::FromUnix(1709294460, 500'000'000),
                                   data::Time::FromUnix(1709294520, 0)}),
       data::NewField<std::string>("host", nullptr, std::vector<std::string>{"a", "", "c"}),
       data::NewField<double>("value", data::NewLabels({{"dc", "x"}}), std::vector<std::optional<double>>{1.5, {}, 3}),
       data::NewField<int8_t>("n", nullptr, std::vector<int8_t>{-1, 0, 127}),
       data::NewField<bool>("up", nullptr, std::vector<std::optional<bool>>{true, false, {}})});
  frame.Meta = std::make_shared<data::FrameMeta>();
  frame.Meta->ExecutedQueryString = "select * from hosts";
  frame.AppendNotices({data::Notice{data::NoticeSeverityWarning, "rows dropped", "", data::InspectTypeNone}});
  // Copied into a string, because the view points into a result that is gone at the end of the
  // statement.
  const std::string file(data::MarshalArrow(frame)->view());
  pluginv2::DataResponse r;
  r.set_format(pluginv2::ARROW);
  r.add_frames(file);
  std::string cut = file;
  cut.erase(cut.size() / 2, 40);  // markers intact, footer offsets now wrong
  r.add_frames(cut);
  r.add_frames("{\"schema\":{}}");
  // -1 lifts both limits, so all five fields and all three rows are drawn.
  const std::string text = DataResponseText("A", r, {.max_fields = -1, .row_limit = -1});
  EXPECT_THAT(text, HasSubstr("3 frames (Arrow)"));
  EXPECT_THAT(text, HasSubstr("Arrow IPC file of " + std::to_string(file.size()) +
                              " bytes, 1 record batch\n"
                              "  Executed: select * from hosts\n"
                              "  Notice (warning): rows dropped\n"
                              "Name: hosts\nDimensions: 5 Fields by 3 Rows\n"));
  // The ? marks the fields built from optional values; the others cannot hold null.
  EXPECT_THAT(text, HasSubstr("| Name: time             | Name: host | Name: value    | Name: n    | Name: up    |\n"
                              "| Labels:                | Labels:    | Labels: dc=x   | Labels:    | Labels:     |\n"
                              "| Type: timestamp[ns]    | Type: utf8 | Type: float64? | Type: int8 | Type: bool? |\n"));
  // Null is written out, but an empty string leaves its cell blank, so the two can be told apart.
  // The .5 comes from 500'000'000 ns. That time is 22 characters long and widens its column, so
  // the 20 characters of the other times are followed by two more spaces; with the row limit
  // below, that row is left out and the column is only as wide as the shorter time.
  EXPECT_THAT(text, HasSubstr("| 2024-03-01T12:00:00Z   | a          | 1.5            | -1         | true        |\n"
                              "| 2024-03-01T12:01:00.5Z |            | null           | 0          | false       |\n"
                              "| 2024-03-01T12:02:00Z   | c          | 3              | 127        | null        |\n"));
  EXPECT_THAT(text, HasSubstr("Frame 1: " + std::to_string(cut.size()) + " bytes, Arrow file:"));
  // {"schema":{}} is 13 bytes long and lacks the markers of an Arrow file, so it gets another
  // message than the damaged file, which still has them.
  EXPECT_THAT(text, HasSubstr("Frame 2: 13 bytes, not an Arrow IPC file"));
  EXPECT_FALSE(DecodeJsonFrames(r).ok());

  // A row limit leaves rows out as StringTable does.
  EXPECT_THAT(DataResponseText("A", r, {.max_fields = -1, .row_limit = 2}), HasSubstr("| 2024-03-01T12:00:00Z |"));
  EXPECT_THAT(DataResponseText("A", r, {.max_fields = -1, .row_limit = 2}), Not(HasSubstr("12:01:00")));
}

// B is added before A, and a protobuf map promises no order, so the text has to sort the ids
// itself to be the same each time.
TEST(QueryDataResponseText, ListsAnswersByReferenceId) {
  pluginv2::QueryDataResponse resp;
  (*resp.mutable_responses())["B"].set_status(200);
  (*resp.mutable_responses())["A"].set_status(400);
  const std::string text = QueryDataResponseText(resp);
  EXPECT_LT(text.find("Query A"), text.find("Query B"));
  EXPECT_EQ(QueryDataResponseText({}), "No responses\n");
}

// An OK status becomes an error value that is false. Otherwise the code, the message and the
// source named by the plugin must all survive the conversion.
TEST(ErrorFromStatus, KeepsCodeMessageAndTheErrorSourceDetail) {
  EXPECT_FALSE(ErrorFromStatus(grpc::Status::OK));

  google::rpc::ErrorInfo info;
  (*info.mutable_metadata())["errorSource"] = "downstream";
  // gRPC carries error details as a serialized google.rpc.Status in the details string of its own
  // status. The ErrorInfo is packed into that message, and its metadata entry errorSource is what
  // ErrorSourceOf has to return.
  google::rpc::Status wire;
  wire.set_code(grpc::StatusCode::UNKNOWN);
  wire.set_message("gateway unreachable");
  wire.add_details()->PackFrom(info);
  const grpc::Status status(grpc::StatusCode::UNKNOWN, "gateway unreachable", wire.SerializeAsString());

  const auto err = ErrorFromStatus(status);
  EXPECT_EQ(err.Message(), "rpc error: code = Unknown desc = gateway unreachable");
  // 2 is the number of UNKNOWN, and 12 below is that of UNIMPLEMENTED.
  EXPECT_EQ(RpcCodeOf(err), 2);
  EXPECT_EQ(ErrorSourceOf(err), "downstream");

  const auto plain = ErrorFromStatus(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
  EXPECT_EQ(RpcCodeOf(plain), 12);
  EXPECT_EQ(ErrorSourceOf(plain), "");
  // -1 lies outside the gRPC codes, which start at 0, so an error that came from no call cannot be
  // taken for one that did.
  EXPECT_EQ(RpcCodeOf(sdk::errors::New("not an rpc")), -1);
}

}  // namespace
}  // namespace vontra::tools::host_simulator
