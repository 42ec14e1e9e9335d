// The simulator's reading of real answers: the plugin against the demo gateway, with frames in
// both encodings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sdk/data/frame.h"
#include "tests/support/sample_gateway.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/host_simulator/arrow_summary.h"
#include "tools/host_simulator/frame_text.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace vontra::tools::host_simulator {
namespace {

namespace dg = demo_gateway;
using ::testing::HasSubstr;

// Gives each test its own gateway and a plugin process that trusts it. ds_ points at that gateway
// and carries its token, so a test needs only to build requests and send them through host_.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gateway has to come first: the plugin takes the path of its certificate authority from
    // the environment at start, and the data source needs its address.
    auto gateway = test_support::SampleGateway::Start("t0ken");
    ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
    gateway_ = std::move(*gateway);

    PluginHost::Options host;
    host.binary = VONTRA_PLUGIN_BINARY;
    host.env.push_back(gateway_->TrustVariable());
    auto started = PluginHost::Start(std::move(host));
    ASSERT_TRUE(started.ok()) << started.error().Message();
    host_ = std::move(*started);
    // Doubled braces are how fmt writes single ones, so the text becomes {"uri":"host:port"}.
    ds_.json_data = fmt::format(R"({{"uri":"{}"}})", gateway_->target());
    ds_.secrets["token"] = "t0ken";
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed half way, so there may be no plugin to stop. Otherwise
    // the plugin has to exit with status 0.
    if (host_) {
      auto status = host_->Stop();
      EXPECT_TRUE(status.ok() && *status == 0);
    }
    // The plugin goes before the gateway it talks to.
    host_.reset();
    gateway_.reset();
  }

  QuerySpec Query(std::string ref_id, std::string cql, std::string format) const {
    QuerySpec q;
    q.ref_id = std::move(ref_id);
    // The CQL goes into the JSON unescaped, so it must hold no double quotes or backslashes; the
    // queries below quote their texts with single quotes.
    q.json = fmt::format(R"({{"rawSql":"{}","format":"{}"}})", cql, format);
    q.from_ms = dg::kMetricsStartMillis;
    // One millisecond short of ten minutes, so that a sample exactly ten minutes after the start
    // stays out of the ten rows expected of B.
    q.to_ms = dg::kMetricsStartMillis + 10 * 60'000 - 1;
    return q;
  }

  std::unique_ptr<test_support::SampleGateway> gateway_;
  std::unique_ptr<PluginHost> host_;
  HostIdentity identity_;
  DataSourceConfig ds_;
};

TEST_F(EndToEnd, FramesReadBackInBothEncodings) {
  // Shows first that the plugin reaches the gateway, so that a failure further down is about the
  // queries or the reading of frames.
  auto health = host_->CheckHealth(MakeCheckHealthRequest(identity_, ds_));
  ASSERT_TRUE(health.ok()) << health.error().Message();
  EXPECT_EQ(health->status(), pluginv2::CheckHealthResponse::OK) << health->message();

  const std::vector<QuerySpec> queries = {
      Query("A", "select host, ts, value from demo.metrics where host = 'host-a' limit 5", "table"),
      Query("B", "select ts as time, host, value from demo.metrics where $__timeFilter(ts) allow filtering",
            "time_series"),
      Query("C", "select * from demo.missing", "table"),
  };
  // The same three queries are sent in both encodings, so that the answers can be compared with
  // each other. The call succeeds although C fails, because a query's error travels in its own
  // response.
  auto json = host_->QueryData(MakeQueryDataRequest(identity_, ds_, queries, pluginv2::JSON));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  auto arrow = host_->QueryData(MakeQueryDataRequest(identity_, ds_, queries, pluginv2::ARROW));
  ASSERT_TRUE(arrow.ok()) << arrow.error().Message();

  // Rows and fields of each frame: the table as it came, the time series wide (time and one value
  // field per host, ten minutes).
  const std::pair<std::string, std::pair<std::size_t, std::size_t>> shapes[] = {{"A", {3, 5}}, {"B", {4, 10}}};
  // B has four fields: the time and one value field for each of three hosts.
  for (const auto& [ref, shape] : shapes) {
    SCOPED_TRACE(ref);
    const auto& j = json->responses().at(ref);
    ASSERT_EQ(j.error(), "");
    auto frames = DecodeJsonFrames(j);
    ASSERT_TRUE(frames.ok()) << frames.error().Message();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0]->Fields.size(), shape.first);
    EXPECT_EQ((*frames)[0]->Rows(), shape.second);

    const auto& a = arrow->responses().at(ref);
    ASSERT_EQ(a.frames_size(), 1);
    auto summary = SummariseArrowFile(a.frames(0), -1);
    ASSERT_TRUE(summary.ok()) << summary.error().Message();
    EXPECT_EQ(summary->columns.size(), shape.first);
    EXPECT_EQ(summary->rows, static_cast<std::int64_t>(shape.second));
    // The same first column in both encodings.
    for (std::size_t i = 0; i < shape.second; ++i) {
      // The summary holds its cells as text, so the decoded JSON value is turned into text for the
      // comparison.
      EXPECT_EQ(summary->columns[1].cells[i], (*frames)[0]->Fields[1]->At(i).ToString()) << "row " << i;
    }
  }
  // In the wide form the host is no longer a column but a label on its value field.
  EXPECT_THAT(DataResponseText("B", arrow->responses().at("B")), HasSubstr("Labels: host=host-c"));

  // The table does not exist, so the error must be put down to the database and not to the plugin.
  const auto& failed = json->responses().at("C");
  EXPECT_THAT(failed.error(), HasSubstr("failed to execute query"));
  EXPECT_EQ(failed.errorsource(), "downstream");
}

}  // namespace
}  // namespace vontra::tools::host_simulator
