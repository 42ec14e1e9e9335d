// The plugin end to end: data queries in both frame formats with per-query and whole-call
// failures, the request log lines the host relays, and the metrics the host collects; each over
// the plain socket and over a multiplexed session, with and without mutual TLS.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "tests/support/sample_gateway.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/host_simulator/arrow_summary.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"
#include "tools/host_simulator/rpc_error.h"

namespace vontra {
namespace {

namespace dg = tools::demo_gateway;
namespace hs = tools::host_simulator;

// Each test sends requests through a plugin process to an in-process gateway and checks the
// answers. The gateway is started once for the suite with this token; plugin processes are started
// on demand, kept in a map by connection kind and reused, so metrics, log lines and peak memory
// build up from test to test. Tests keep apart by using their own data source IDs. One that
// changes the gateway's delay must set it back to zero, and one that stops a plugin must start its
// own.
constexpr char kToken[] = "e2e-token";

// How the host connects to the plugin.
enum class Connection { Socket, Multiplexed, MultiplexedTls };

// The switch covers the three enumerators; the return after it only gives the function a value on
// every path. Googletest needs parameter names that are non-empty, unique and made of letters,
// digits and underscores, so a new kind needs its own case here.
std::string ConnectionName(const ::testing::TestParamInfo<Connection>& info) {
  switch (info.param) {
    case Connection::Socket:
      return "Socket";
    case Connection::Multiplexed:
      return "Multiplexed";
    case Connection::MultiplexedTls:
      return "MultiplexedTls";
  }
  return "";
}

// Googletest makes a new fixture object per test, so whatever outlives a test is static: the
// gateway and the maps of hosts and logs. Only host_ belongs to the object, and it is a borrowed
// pointer that a test must not delete.
class PluginE2E : public ::testing::TestWithParam<Connection> {
 protected:
  // Must run before HostOptions or DataSource is used with the gateway, since both the trust
  // variable and the target come from it. The released pointer is owned by the suite until
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    auto gateway = test_support::SampleGateway::Start(kToken);
    ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
    gateway_ = gateway->release();
  }

  // One plugin process per way of connecting, started by the first test that needs it.
  void SetUp() override {
    // A reference into the map, so that the assignment below stores the process for later tests
    // with the same parameter. A failed start ends SetUp with a fatal failure, and googletest then
    // skips the test body.
    auto& host = Hosts()[GetParam()];
    if (!host) {
      auto started = hs::PluginHost::Start(HostOptions(GetParam()));
      ASSERT_TRUE(started.ok()) << started.error().Message();
      host = started->release();
    }
    host_ = host;
  }

  // Socket gives multiplex and mtls both false, Multiplexed gives true and false, MultiplexedTls
  // gives true and true. A test that needs a process of its own calls this too, and its log lines
  // then join those of the shared process of the same kind.
  static hs::PluginHost::Options HostOptions(Connection connection) {
    hs::PluginHost::Options popts;
    popts.binary = VONTRA_PLUGIN_BINARY;
    popts.env = {gateway_->TrustVariable()};
    // The connection is captured by value because the callback outlives this call. It takes the
    // lock because lines can arrive while a test is reading the same vector.
    popts.on_log = [connection](const hs::LogLine& line) {
      std::lock_guard lock(LogMu());
      Logs()[connection].push_back(line);
    };
    popts.multiplex = connection != Connection::Socket;
    popts.mtls = connection == Connection::MultiplexedTls;
    return popts;
  }

  // Plugins are stopped before the gateway is deleted, so none of them is left running against a
  // gateway that has gone. An exit status other than 0 is reported under the connection's name,
  // and the loop goes on to the remaining processes.
  static void TearDownTestSuite() {
    for (auto& [connection, host] : Hosts()) {
      auto status = host->Stop();
      EXPECT_TRUE(status.ok() && *status == 0) << ConnectionName({connection, 0});
      delete host;
    }
    Hosts().clear();
    delete gateway_;
    gateway_ = nullptr;
  }

  // Guards the map returned by Logs(), which hands out a bare reference: hold this lock for as
  // long as the map or a line in it is in use.
  static std::mutex& LogMu() {
    static std::mutex mu;
    return mu;
  }
  // What each plugin process wrote, as the host read it.
  static std::map<Connection, std::vector<hs::LogLine>>& Logs() {
    static std::map<Connection, std::vector<hs::LogLine>> logs;
    return logs;
  }

  // The ID also makes the uid, so 3 becomes "ds-3", which is how the log test finds its own lines.
  // The URI is pasted into the JSON without escaping and so must hold no quotes or backslashes.
  static hs::DataSourceConfig DataSource(int64_t id, const std::string& uri) {
    hs::DataSourceConfig ds;
    ds.id = id;
    ds.uid = "ds-" + std::to_string(id);
    ds.json_data = "{\"uri\":\"" + uri + "\",\"authKind\":0}";
    ds.secrets = {{"token", kToken}};
    return ds;
  }

  // Two queries in one call with opposite outcomes: A reads an existing table and B names one that
  // does not exist. The metrics and log tests rely on B failing, since it is what turns the whole
  // call into an error with a downstream source.
  static pluginv2::QueryDataRequest Request(const hs::DataSourceConfig& ds, pluginv2::DataFrameFormat format) {
    hs::QuerySpec a;
    a.ref_id = "A";
    a.json = R"({"rawSql":"select host, ts, value from demo.metrics limit 3","format":"table"})";
    a.to_ms = 1000;
    a.interval_ms = 1000;
    hs::QuerySpec b;
    b.ref_id = "B";
    b.json = R"({"rawSql":"select * from demo.no_such_table"})";
    b.to_ms = 1000;
    return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {a, b}, format);
  }

  // Owns the shared processes through raw pointers. They are filled in by SetUp and deleted in
  // TearDownTestSuite.
  static std::map<Connection, hs::PluginHost*>& Hosts() {
    static std::map<Connection, hs::PluginHost*> hosts;
    return hosts;
  }

  // Callers that keep the default ref ID find their result under "A" in the response map.
  static pluginv2::QueryDataRequest OneQuery(const hs::DataSourceConfig& ds, const std::string& json,
                                             pluginv2::DataFrameFormat format, const std::string& ref_id = "A") {
    hs::QuerySpec q;
    q.ref_id = ref_id;
    q.json = json;
    q.to_ms = 1000;
    return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {q}, format);
  }

  static test_support::SampleGateway* gateway_;
  hs::PluginHost* host_ = nullptr;
};

test_support::SampleGateway* PluginE2E::gateway_ = nullptr;

TEST_P(PluginE2E, QueriesInBothFormatsWithAFailureBesideASuccess) {
  auto ds = DataSource(1, gateway_->target());
  auto json = host_->QueryData(Request(ds, pluginv2::DataFrameFormat(1)));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  const auto& a = json->responses().at("A");
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.error(), "");
  ASSERT_EQ(a.frames_size(), 1);
  // The parsed elements point into the parser's own memory, so the parser must outlive them and
  // must not parse another document while they are in use.
  simdjson::dom::parser parser;
  simdjson::dom::element frame = parser.parse(a.frames(0));
  EXPECT_EQ(std::string_view(frame["schema"]["name"]), "response");
  EXPECT_EQ(std::string_view(frame["schema"]["refId"]), "A");
  // The values hold one array per column, so this 3 counts host, ts and value. The query's limit
  // of 3 rows happens to be the same number and is not what is checked.
  EXPECT_EQ(simdjson::dom::array(frame["data"]["values"]).size(), 3u);
  const auto& b = json->responses().at("B");
  EXPECT_EQ(b.status(), 500);
  EXPECT_EQ(b.errorsource(), "downstream");
  EXPECT_EQ(b.error(),
            "failed to execute query: rpc error: code = InvalidArgument desc = unconfigured table no_such_table");

  auto arrow = host_->QueryData(Request(ds, pluginv2::DataFrameFormat(0)));
  ASSERT_TRUE(arrow.ok()) << arrow.error().Message();
  const std::string& file = arrow->responses().at("A").frames(0);
  // The marker is 6 bytes long and stands at both ends. More than 12 bytes means that the two
  // cannot overlap, and that the subtraction in the second substr cannot wrap around.
  ASSERT_GT(file.size(), 12u);
  EXPECT_EQ(file.substr(0, 6), "ARROW1");
  EXPECT_EQ(file.substr(file.size() - 6), "ARROW1");
  EXPECT_EQ(arrow->responses().at("A").format(), pluginv2::DataFrameFormat(0));
}

TEST_P(PluginE2E, WholeCallFailureCarriesItsErrorSource) {
  // 999 is out of range for a part of an IPv4 address, so the connection cannot even be created.
  // With no gateway to ask, the failure belongs to the call and not to a single query, and it
  // arrives as an RPC error (2 is UNKNOWN) instead of as entries in the responses.
  auto unreachable = DataSource(2, "ipv4:999.1.1.1:1");
  auto result = host_->QueryData(Request(unreachable, pluginv2::DataFrameFormat(1)));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(hs::RpcCodeOf(result.error()), 2);
  EXPECT_EQ(hs::ErrorSourceOf(result.error()), "downstream");
  EXPECT_NE(result.error().Message().find("failed to create the gateway connection"), std::string::npos);
}

TEST_P(PluginE2E, RequestLogLinesCarryTheCallAttributes) {
  auto ds = DataSource(3, gateway_->target());
  ASSERT_TRUE(host_->QueryData(Request(ds, pluginv2::DataFrameFormat(1))).ok());
  // The plugin writes its lines asynchronously to the host; give the reader a moment.
  for (int i = 0; i < 50; ++i) {
    {
      // Held for one pass only and released before the sleep, since on_log needs the same lock to
      // add the lines being waited for. The 50 passes with 100 ms between them give the lines
      // about 5 seconds.
      std::lock_guard lock(LogMu());
      // Counted afresh on each pass, because each pass reads the whole vector again. The target of
      // exactly 2 is one started and one completed line, so ID 3 must stay with this single call:
      // a second one would bring four lines.
      int found = 0;
      for (const auto& line : Logs()[GetParam()]) {
        // Gives an empty string for a missing attribute, so a line without dsUid is passed over
        // like one from another data source.
        auto attr = [&](std::string_view key) {
          for (const auto& [k, v] : line.attributes) {
            if (k == key) return v;
          }
          return std::string();
        };
        if (attr("dsUid") != "ds-3") continue;
        EXPECT_TRUE(line.structured);
        EXPECT_EQ(line.problem, "");
        EXPECT_EQ(attr("pluginId"), "vontra-meridaldb-datasource");
        EXPECT_EQ(attr("endpoint"), "queryData");
        if (line.message == "Plugin Request Started") {
          EXPECT_EQ(line.level, hs::LogLevel::kDebug);
          ++found;
        }
        if (line.message == "Plugin Request Completed") {
          // B failed downstream, A did not fail: the call is an error with source "downstream".
          EXPECT_EQ(line.level, hs::LogLevel::kError);
          EXPECT_EQ(attr("status"), "error");
          EXPECT_EQ(attr("statusSource"), "downstream");
          EXPECT_FALSE(attr("duration").empty());
          ++found;
        }
      }
      if (found == 2) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "the request log lines of the call did not arrive";
}

// The health check and the query come first so that their series exist when the metrics are
// collected. Each expected text ends in a space, just before the value, and the value itself is
// left unchecked: the process is shared, so its counters depend on which tests ran earlier. For
// CollectMetrics the started counter is looked up, as that call is still running while its own
// answer is put together.
TEST_P(PluginE2E, MetricsExpositionAfterCalls) {
  auto ds = DataSource(4, gateway_->target());
  ASSERT_TRUE(host_->CheckHealth(hs::MakeCheckHealthRequest(hs::HostIdentity{}, ds)).ok());
  ASSERT_TRUE(host_->QueryData(Request(ds, pluginv2::DataFrameFormat(0))).ok());
  auto metrics = host_->CollectMetrics(hs::MakeCollectMetricsRequest(hs::HostIdentity{}));
  ASSERT_TRUE(metrics.ok()) << metrics.error().Message();
  const std::string& text = metrics->metrics().prometheus();
  for (const char* series : {
           "vontra_plugin_request_total{endpoint=\"checkHealth\",status=\"ok\",status_source=\"plugin\"} ",
           "vontra_plugin_request_total{endpoint=\"queryData\",status=\"error\",status_source=\"downstream\"} ",
           "grpc_server_handled_total{grpc_code=\"OK\",grpc_method=\"QueryData\",grpc_service=\"pluginv2.Data\","
           "grpc_type=\"unary\"} ",
           "grpc_server_started_total{grpc_method=\"CollectMetrics\",grpc_service=\"pluginv2.Diagnostics\","
           "grpc_type=\"unary\"} ",
           "grpc_server_handling_seconds_bucket{grpc_method=\"CheckHealth\",grpc_service=\"pluginv2.Diagnostics\","
           "grpc_type=\"unary\",le=\"+Inf\"} ",
           "plugins_active_instances ",
           "plugins_datasource_instances_total ",
           "process_resident_memory_bytes ",
       }) {
    EXPECT_NE(text.find(series), std::string::npos) << series << "\n" << text;
  }
  // Families the plugin never records into stay out of the exposition.
  EXPECT_EQ(text.find("plugins_sql_response_rows"), std::string::npos);
  EXPECT_EQ(text.find("plugins_datasource_request_total"), std::string::npos);

  // The checks above have already run at this point, and a failure among them still fails the test
  // despite the skip.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const std::string path = gateway_->dir() + "/metrics.txt";
  std::ofstream(path) << text;
  EXPECT_EQ(std::system(("promtool check metrics < " + path).c_str()), 0) << text;
}

TEST_P(PluginE2E, LargeResultsComeWholeInBothFormats) {
  auto ds = DataSource(5, gateway_->target());
  // 6,000 rows of 1 kB: many of the gateway's pages, and more than gRPC's default 4 MiB.
  const std::string query = R"({"rawSql":"select id, payload from demo.large","format":"table"})";
  auto json = host_->QueryData(OneQuery(ds, query, pluginv2::DataFrameFormat(1)));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  const auto& a = json->responses().at("A");
  ASSERT_EQ(a.error(), "");
  simdjson::dom::parser parser;
  simdjson::dom::element frame = parser.parse(a.frames(0));
  simdjson::dom::array ids = frame["data"]["values"].at(0);
  ASSERT_EQ(ids.size(), static_cast<size_t>(dg::kLargeRows));
  // A lookup error passes along the chain, so this holds both when meta has no notices and when
  // there is no meta at all. Either way, the frame carries no notice about its rows.
  EXPECT_TRUE(frame["schema"]["meta"]["notices"].error() == simdjson::NO_SUCH_FIELD);

  auto arrow = host_->QueryData(OneQuery(ds, query, pluginv2::DataFrameFormat(0)));
  ASSERT_TRUE(arrow.ok()) << arrow.error().Message();
  ASSERT_EQ(arrow->responses().at("A").error(), "");
  auto summary = hs::SummariseArrowFile(arrow->responses().at("A").frames(0));
  ASSERT_TRUE(summary.ok()) << summary.error().Message();
  EXPECT_EQ(summary->rows, dg::kLargeRows);
}

// Durations and geometries of demo.trips, alone and in lists, come as the same texts in both
// formats; the malformed row's cells are nulls with one notice each.
TEST_P(PluginE2E, DurationsAndGeometriesComeAsTextInBothFormats) {
  auto ds = DataSource(10, gateway_->target());
  const std::string query =
      R"j({"rawSql":"select took, start, area, legs from demo.trips where id in (1, 2, 5)","format":"table"})j";
  // One entry per selected column, each with its cells for IDs 1, 2 and 5 in that order. The last
  // row has three nulls but only two notices are expected below, so nulls and notices must not be
  // assumed to match in number.
  const std::vector<std::vector<std::string>> want = {
      {"1h30m", "14mo25d5h6m7s8ms9us10ns", "null"},
      {"POINT (13.4 52.52)", "POINT (1.5 -2.25)", "null"},
      {"POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1))", "POLYGON EMPTY", "null"},
      {R"j(["45m","1h2m3s500ms"])j", "[]", R"(["1d"])"},
  };

  auto json = host_->QueryData(OneQuery(ds, query, pluginv2::DataFrameFormat(1)));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  const auto& a = json->responses().at("A");
  ASSERT_EQ(a.error(), "");
  simdjson::dom::parser parser;
  simdjson::dom::element frame = parser.parse(a.frames(0));
  simdjson::dom::array values = frame["data"]["values"];
  ASSERT_EQ(values.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    std::vector<std::string> got;
    for (simdjson::dom::element cell : simdjson::dom::array(values.at(k))) {
      // The conversion to a string view throws if the cell is not a JSON string. A list therefore
      // has to arrive as one text such as ["45m","1h2m3s500ms"], and a nested JSON array would
      // fail the test.
      got.push_back(cell.is_null() ? "null" : std::string(std::string_view(cell)));
    }
    EXPECT_EQ(got, want[k]) << "JSON column " << k;
  }
  std::vector<std::string> notices;
  for (simdjson::dom::element n : simdjson::dom::array(frame["schema"]["meta"]["notices"])) {
    notices.emplace_back(std::string_view(n["text"]));
  }
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "invalid duration: months 1, days -1 and nanoseconds 0 do not share one sign",
                         "invalid well-known binary: truncated",
                     }));

  auto arrow = host_->QueryData(OneQuery(ds, query, pluginv2::DataFrameFormat(0)));
  ASSERT_TRUE(arrow.ok()) << arrow.error().Message();
  ASSERT_EQ(arrow->responses().at("A").error(), "");
  auto summary = hs::SummariseArrowFile(arrow->responses().at("A").frames(0), -1);
  ASSERT_TRUE(summary.ok()) << summary.error().Message();
  ASSERT_EQ(summary->columns.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(summary->columns[k].type, "utf8?") << k;
    EXPECT_EQ(summary->columns[k].cells, want[k]) << "Arrow column " << k;
  }
}

// The long result of one row per time and host comes back as one time column followed by one
// column per host. With 10 hosts and 1,000 rows, for example, that would be 11 columns of 100
// values.
TEST_P(PluginE2E, ATimeSeriesOverManyPagesIsWholeAndSorted) {
  auto ds = DataSource(6, gateway_->target());
  auto r = host_->QueryData(
      OneQuery(ds, R"({"rawSql":"select ts as time, host, cpu from demo.load","format":"time_series"})",
               pluginv2::DataFrameFormat(1)));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const auto& a = r->responses().at("A");
  ASSERT_EQ(a.error(), "");
  simdjson::dom::parser parser;
  simdjson::dom::element frame = parser.parse(a.frames(0));
  simdjson::dom::array values = frame["data"]["values"];
  ASSERT_EQ(values.size(), static_cast<size_t>(1 + dg::kLoadHosts));
  std::vector<int64_t> times;
  for (auto t : simdjson::dom::array(values.at(0))) times.push_back(int64_t(t));
  ASSERT_EQ(times.size(), static_cast<size_t>(dg::kLoadRows / dg::kLoadHosts));
  // An exact step between neighbours proves more than the order: a page that was lost, repeated or
  // out of place would show up as a different difference.
  for (size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i] - times[i - 1], 60'000) << i;
  for (size_t h = 1; h <= static_cast<size_t>(dg::kLoadHosts); ++h) {
    // A null here would mean that a host had no row for one of the times.
    for (auto v : simdjson::dom::array(values.at(h))) ASSERT_FALSE(v.is_null()) << h;
  }
}

TEST_P(PluginE2E, ACancelledCallStopsTheGatewayCall) {
  auto ds = DataSource(7, gateway_->target());
  // The delay is far longer than the rest of the test: 300 ms until the host gives up and about 1
  // second of polling come to well under 4 seconds. The call can therefore not vanish from the
  // running list just because the gateway finished it.
  gateway_->server().SetDelay(std::chrono::milliseconds(4000));
  hs::CallOptions opts;
  opts.timeout = std::chrono::milliseconds(300);
  auto r = host_->QueryData(
      OneQuery(ds, R"({"rawSql":"select id from demo.all_types where id = 7"})", pluginv2::DataFrameFormat(1)), opts);
  // Not a fatal assertion, so the test goes on to the line that resets the delay of the shared
  // gateway.
  EXPECT_FALSE(r.ok());
  // The host gave up; the plugin's gateway call ends with it, long before the gateway's delay.
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    const auto running = gateway_->server().Running();
    stopped = std::none_of(running.begin(), running.end(),
                           [](const std::string& cql) { return cql.find("id = 7") != std::string::npos; });
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  gateway_->server().SetDelay(std::chrono::milliseconds(0));
  EXPECT_TRUE(stopped) << "the gateway call outlived the cancelled request";
}

TEST_P(PluginE2E, AShutDownDoesNotWaitForAGatewayCall) {
  // A process of its own, because this test stops it while the shared one is still needed by other
  // tests.
  auto host = hs::PluginHost::Start(HostOptions(GetParam()));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  auto ds = DataSource(9, gateway_->target());
  gateway_->server().SetDelay(std::chrono::milliseconds(8000));
  std::thread caller([&] {
    (void)(*host)->QueryData(
        OneQuery(ds, R"({"rawSql":"select id from demo.all_types"})", pluginv2::DataFrameFormat(1)));
  });
  // The call is at the gateway when the host shuts the plugin down.
  for (int i = 0; i < 200 && gateway_->server().Running().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(gateway_->server().Running().empty());
  const auto start = std::chrono::steady_clock::now();
  // A plugin that waited for its gateway call would need about 8 seconds, four times what is
  // allowed here. The time is taken before the join, so the calling thread's own ending does not
  // count towards it.
  auto status = (*host)->Stop(std::chrono::milliseconds(2000));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The thread uses host by reference and must end before host goes out of scope.
  caller.join();
  gateway_->server().SetDelay(std::chrono::milliseconds(0));
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(*status, 0);
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

// A gateway that answers with a result of many columns and rows that carry no values: small on the
// wire, gigabytes as a frame.
class WideEmptyGateway final : public stargate::Stargate::Service {
 public:
  // 3,000 columns by 100,000 rows make 300,000,000 cells, more than nine times the 32,000,000 that
  // the expected error message gives as the limit.
  static constexpr int kColumns = 3000;
  static constexpr int kRows = 100'000;

  // Both answers are built once and only read afterwards, so handler threads can copy them at the
  // same time without a lock.
  WideEmptyGateway() {
    auto* rs = wide_.mutable_result_set();
    for (int c = 0; c < kColumns; ++c) {
      auto* col = rs->add_columns();
      col->set_name("c" + std::to_string(c));
      col->mutable_type()->set_basic(stargate::TypeSpec::INT);
    }
    // An empty row takes only a few bytes in the message, while a frame would still need a cell in
    // each of the 3,000 columns for it.
    for (int r = 0; r < kRows; ++r) rs->add_rows();
    auto* small = small_.mutable_result_set();
    auto* col = small->add_columns();
    col->set_name("v");
    col->mutable_type()->set_basic(stargate::TypeSpec::INT);
    small->add_rows()->add_values()->set_int_(1);
  }
  // The answer is chosen by the text of the query alone: one containing "wide" gets the huge
  // result, and any other gets a single row holding 1. The service's other methods keep the
  // generated default, which answers UNIMPLEMENTED.
  grpc::Status ExecuteQuery(grpc::ServerContext*, const stargate::Query* query, stargate::Response* response) override {
    *response = query->cql().find("wide") != std::string::npos ? wide_ : small_;
    return grpc::Status::OK;
  }

 private:
  stargate::Response wide_, small_;
};

TEST_P(PluginE2E, AResultTooLargeForAFrameFailsAloneWithinMemory) {
  // The server presents the suite's certificate, which the plugin trusts.
  auto cert = dg::ReadFile(gateway_->dir() + "/server.pem");
  auto key = dg::ReadFile(gateway_->dir() + "/server-key.pem");
  ASSERT_TRUE(cert.ok() && key.ok());
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back({*key, *cert});
  // The builder does not take ownership of the service. Declared before the server, it is
  // destroyed after it, even when an assertion returns early.
  WideEmptyGateway service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(ssl), &port);
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  // Port 0 in the address asks the system for a free one, and the number is written back when the
  // server starts. It remains 0 if binding failed.
  ASSERT_TRUE(server && port != 0);

  auto ds = DataSource(8, "localhost:" + std::to_string(port));
  hs::QuerySpec wide;
  wide.ref_id = "W";
  wide.json = R"({"rawSql":"select * from wide"})";
  hs::QuerySpec small;
  small.ref_id = "S";
  small.json = R"({"rawSql":"select v from small"})";
  // 0 is Arrow and 1 is JSON. In both, W must fail with source "plugin", as the gateway did
  // answer, while S in the same call still brings its frame.
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    auto r = host_->QueryData(
        hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {wide, small}, pluginv2::DataFrameFormat(format)));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const auto& w = r->responses().at("W");
    EXPECT_EQ(w.error(),
              "the result is too large for one frame: 100000 rows of 3000 columns pass the limit of "
              "32000000 cells");
    EXPECT_EQ(w.errorsource(), "plugin");
    EXPECT_EQ(w.frames_size(), 0);
    EXPECT_EQ(r->responses().at("S").error(), "");
    EXPECT_EQ(r->responses().at("S").frames_size(), 1);
  }
  // The peak covers the whole life of the shared process, including earlier tests on this
  // connection. At 4 bytes per integer, the wide frame's values alone would take 1.2 GB, so
  // staying under 512 MiB shows that it was refused before being built.
  auto peak = host_->process().PeakRssBytes();
  ASSERT_TRUE(peak.ok()) << peak.error().Message();
  EXPECT_LT(*peak, int64_t{512} * 1024 * 1024);
  server->Shutdown();
}

}  // namespace
}  // namespace vontra

namespace vontra {
namespace {

// All three kinds belong to one suite, so they share one gateway and one teardown, and their
// plugin processes can be alive side by side.
INSTANTIATE_TEST_SUITE_P(Connections, PluginE2E,
                         ::testing::Values(Connection::Socket, Connection::Multiplexed, Connection::MultiplexedTls),
                         ConnectionName);

}  // namespace
}  // namespace vontra
