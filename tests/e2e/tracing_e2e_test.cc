// Tracing end to end: the built plugin exports the spans of its calls to a collector started here,
// continuing the host's trace down to the gateway and the token service; the spans are decoded
// with the OpenTelemetry JavaScript packages' definitions, which share nothing with ours. Without a
// collector nothing is sent and the log lines still carry the host's trace ID; with a collector that
// fails, the plugin still exits in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "tests/support/misbehaving_collector.h"
#include "tests/support/temp_dir.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/demo_gateway/token_server.h"
#include "tools/demo_gateway/token_store.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"
#include "tools/otlp_receiver/otlp_receiver.h"

namespace vontra {
namespace {

namespace dg = tools::demo_gateway;
namespace hs = tools::host_simulator;

// FromTheHost joins this ID and kHostSpanID into the traceparent header, which needs 32 and 16
// lowercase hex digits. The tests then look for the same text in exported spans, in the gateway's
// call records and in log lines.
constexpr char kTraceID[] = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr char kHostSpanID[] = "00f067aa0ba902b7";
// Given both to the token server and to the data source's secrets, so the two must stay equal. The
// first test also searches the exported attributes for it.
constexpr char kPassword[] = "s3cret";

// One exported span, flattened for comparison. The numbers keep their OTLP values: kind 1 is
// internal, 2 server, 3 client; status 0 is unset and 2 is error. Attribute values keep their type
// wrapper, so an integer zero reads {"int":"0"} and cannot be mistaken for a string.
struct Span {
  std::string name, trace_id, span_id, parent_span_id;
  int64_t kind = 0, flags = 0, status = 0;
  std::string status_message;
  std::map<std::string, std::string> attributes;  // every value as its JSON text
  std::map<std::string, std::string> resource;
  // Names only; the events' own attributes are dropped.
  std::vector<std::string> events;
};

// The spans of the requests, decoded by tests/js/decode_otlp.mjs.
std::vector<Span> Decode(const std::vector<std::string>& requests, const std::string& dir) {
  std::string command = std::string(VONTRA_NODE) + " " + VONTRA_JS_DIR + "/decode_otlp.mjs";
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string path = dir + "/request-" + std::to_string(i) + ".bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder is started below.
    std::ofstream(path, std::ios::binary) << requests[i];
    command += " " + path;
  }
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    // fread returns 0 at the end of the output, which ends the loop. The buffer is not
    // null-terminated, hence the explicit length.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose waits for the decoder and returns its wait status, so a crash or a non-zero exit
    // fails the test here even if some output was read.
    EXPECT_EQ(pclose(p), 0) << command;
  }
  std::vector<Span> spans;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // Also reached when popen failed: the output is then empty, which is no JSON document either.
  if (parser.parse(out).get(doc) != simdjson::SUCCESS) {
    ADD_FAILURE() << "the decoder printed no JSON: " << out;
    return spans;
  }
  // Minified text has no optional whitespace, so the tests can compare a whole value with a
  // literal.
  auto attrs = [](simdjson::dom::object o) {
    std::map<std::string, std::string> m;
    for (auto [k, v] : o) m[std::string(k)] = simdjson::minify(v);
    return m;
  };
  // A missing key or a value of another type makes these conversions throw simdjson_error, so a
  // change in the decoder's output ends the test instead of leaving a field at its default.
  for (simdjson::dom::element s : doc["spans"].get_array()) {
    Span span;
    span.name = std::string(std::string_view(s["name"]));
    span.trace_id = std::string(std::string_view(s["traceId"]));
    span.span_id = std::string(std::string_view(s["spanId"]));
    span.parent_span_id = std::string(std::string_view(s["parentSpanId"]));
    span.kind = int64_t(s["kind"]);
    span.flags = int64_t(s["flags"]);
    span.status = int64_t(s["status"]["code"]);
    span.status_message = std::string(std::string_view(s["status"]["message"]));
    span.attributes = attrs(s["attributes"].get_object());
    span.resource = attrs(s["resource"].get_object());
    for (simdjson::dom::element e : s["events"].get_array()) span.events.emplace_back(std::string_view(e["name"]));
    spans.push_back(std::move(span));
  }
  return spans;
}

// Each test gets its own gateway, token server and collector from SetUp, then starts the plugin
// itself through StartHost, because the environment differs from test to test. The host is a local
// of the test body, so it is gone before the members that its log callback uses.
class TracingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = std::make_shared<dg::CqlEngine>();
    ASSERT_FALSE(dg::LoadSampleKeyspace(*engine));
    // The one object both servers share: the token server is given the same store as the gateway,
    // which ties the tokens of the two together.
    auto tokens = std::make_shared<dg::TokenStore>();
    dg::GatewayServer::Options gopts;
    gopts.tokens = tokens;
    auto gateway = dg::GatewayServer::Start(engine, gopts);
    ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
    gateway_ = std::move(*gateway);
    dg::TokenServer::Options topts;
    topts.user = "cassandra";
    topts.password = kPassword;
    topts.tokens = tokens;
    auto token_server = dg::TokenServer::Start(topts);
    ASSERT_TRUE(token_server.ok()) << token_server.error().Message();
    token_server_ = std::move(*token_server);
    auto receiver = tools::otlp_receiver::OtlpReceiver::Start();
    ASSERT_TRUE(receiver.ok()) << receiver.error().Message();
    receiver_ = std::move(*receiver);
  }

  // A function that returns a value cannot use ASSERT macros, so a failed start is recorded with
  // EXPECT and returned as null. Callers must check for null before they use the host.
  std::unique_ptr<hs::PluginHost> StartHost(std::vector<std::pair<std::string, std::string>> env) {
    hs::PluginHost::Options popts;
    popts.binary = VONTRA_PLUGIN_BINARY;
    popts.env = std::move(env);
    popts.on_log = [this](const hs::LogLine& line) {
      // The callback may run on another thread than the test, so each access to logs_ takes this
      // mutex.
      std::lock_guard lock(log_mu_);
      logs_.push_back(line);
    };
    auto host = hs::PluginHost::Start(popts);
    EXPECT_TRUE(host.ok()) << host.error().Message();
    return host.ok() ? std::move(*host) : nullptr;
  }

  // The endpoints come from the running servers, so this works only after SetUp has succeeded. The
  // password travels in the secrets, apart from the JSON settings.
  hs::DataSourceConfig DataSource() const {
    hs::DataSourceConfig ds;
    ds.id = 7;
    ds.uid = "ds-7";
    ds.json_data = R"({"authKind":1,"grpcEndpoint":")" + gateway_->target() + R"(","authEndpoint":")" +
                   token_server_->endpoint() + R"(","user":"cassandra","secure":false})";
    ds.secrets = {{"password", kPassword}};
    return ds;
  }

  // The query's ref_id is left at its default; the first test reads the response under "A" and so
  // depends on that default.
  pluginv2::QueryDataRequest Query(const hs::DataSourceConfig& ds) const {
    hs::QuerySpec a;
    a.json = R"({"rawSql":"select host, ts, value from demo.metrics limit 3","format":"table"})";
    a.to_ms = 1000;
    return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {a}, pluginv2::DataFrameFormat(0));
  }

  // Call metadata that makes the plugin's spans children of a host span. The traceparent fields
  // are version 00, trace ID, parent span ID and flags, where 01 means sampled. Without a tenant
  // no tenantid entry is sent at all, which the tenant_id check relies on.
  static hs::CallOptions FromTheHost(std::string tenant = "") {
    hs::CallOptions call;
    call.metadata = {{"traceparent", std::string("00-") + kTraceID + "-" + kHostSpanID + "-01"}};
    if (!tenant.empty()) call.metadata.emplace_back("tenantid", tenant);
    return call;
  }

  test_support::TempDir dir_{"vontra-tracing-e2e-"};
  std::unique_ptr<dg::GatewayServer> gateway_;
  std::unique_ptr<dg::TokenServer> token_server_;
  std::unique_ptr<tools::otlp_receiver::OtlpReceiver> receiver_;
  // Guards logs_.
  std::mutex log_mu_;
  std::vector<hs::LogLine> logs_;
};

// One line per span, for failure messages.
std::string Listing(const std::vector<Span>& spans) {
  std::string all;
  for (const Span& s : spans) all += s.name + " " + s.span_id + " under " + s.parent_span_id + "\n";
  return all;
}

// The first span of that name under that parent, of a successful call when `ok`.
const Span* Find(const std::vector<Span>& spans, std::string_view name, std::string_view parent, bool ok = true) {
  for (const Span& s : spans) {
    // The status filter matters where a successful and a failed call share both name and parent,
    // as the two QueryData server spans do in the first test. The result points into the vector,
    // which must outlive it unchanged.
    if (s.name == name && s.parent_span_id == parent && (!ok || s.status == 0)) return &s;
  }
  return nullptr;
}

// Makes a query, a health check and a query that must fail, stops the plugin so that it flushes,
// then walks the decoded spans from parent to child by span ID.
TEST_F(TracingE2E, CallsContinueTheHostsTraceDownToTheGateway) {
  // The resource attributes test both directions: deployment.environment must reach the spans,
  // while service.name must not replace the plugin's own name.
  auto host = StartHost({{"VT_INSTANCE_OTLP_ADDRESS", receiver_->target()},
                         {"OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=e2e,service.name=not-ours"}});
  ASSERT_NE(host, nullptr);
  const hs::DataSourceConfig ds = DataSource();
  // Only this call names a tenant; the health check below does not, so tenant_id must appear on
  // one and be absent from the other.
  auto data = host->QueryData(Query(ds), FromTheHost("tenant-1"));
  ASSERT_TRUE(data.ok()) << data.error().Message();
  ASSERT_EQ(data->responses().at("A").error(), "");
  ASSERT_TRUE(host->CheckHealth(hs::MakeCheckHealthRequest(hs::HostIdentity{}, ds), FromTheHost()).ok());
  hs::DataSourceConfig unreachable = ds;
  unreachable.id = 8;
  unreachable.json_data = R"({"authKind":0,"uri":"ipv4:999.1.1.1:1"})";
  EXPECT_FALSE(host->QueryData(Query(unreachable), FromTheHost()).ok());
  const std::vector<dg::CallRecord> gateway_calls = gateway_->Calls();

  // Nothing forces an export before the shut-down flush (the schedule is 5 s): it must bring all.
  auto status = host->Stop(std::chrono::seconds(8));
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(*status, 0);
  // Read only after the exit, because the spans may not arrive before the shut-down flush.
  const std::vector<Span> spans = Decode(receiver_->Requests(), dir_.path());

  // Each call: the RPC server span under the host's span, the call's span under it, and the
  // gateway call and the token request under that.
  for (const auto& [method, endpoint] : {std::pair{"pluginv2.Data/QueryData", "sdk.queryData"},
                                         std::pair{"pluginv2.Diagnostics/CheckHealth", "sdk.checkHealth"}}) {
    SCOPED_TRACE(method);
    const Span* server = Find(spans, method, kHostSpanID);
    ASSERT_NE(server, nullptr) << Listing(spans);
    EXPECT_EQ(server->trace_id, kTraceID);
    EXPECT_EQ(server->kind, 2);
    // 0x001 is the sampled flag, 0x100 says that it is known whether the parent is remote, and
    // 0x200 says that it is.
    EXPECT_EQ(server->flags, 0x301);  // sampled, under a remote parent
    // Split at the slash below: "pluginv2.Data/QueryData" gives the service "pluginv2.Data" and
    // the method "QueryData".
    const std::string_view full(method);
    EXPECT_EQ(server->attributes.at("rpc.system"), "{\"string\":\"grpc\"}");
    EXPECT_EQ(server->attributes.at("rpc.service"),
              "{\"string\":\"" + std::string(full.substr(0, full.find('/'))) + "\"}");
    EXPECT_EQ(server->attributes.at("rpc.method"),
              "{\"string\":\"" + std::string(full.substr(full.find('/') + 1)) + "\"}");
    EXPECT_EQ(server->attributes.at("rpc.grpc.status_code"), "{\"int\":\"0\"}");
    // The local root of the call is tagged for its profile.
    EXPECT_EQ(server->attributes.count("sarvik.profile.id"), 1u) << Listing(spans);
    EXPECT_EQ(server->resource.at("service.name"), "{\"string\":\"vontra-meridaldb-datasource\"}");
    EXPECT_EQ(server->resource.at("deployment.environment"), "{\"string\":\"e2e\"}");
    EXPECT_EQ(server->resource.at("telemetry.sdk.language"), "{\"string\":\"cpp\"}");
    EXPECT_EQ(server->resource.count("service.version"), 1u);

    const Span* call = Find(spans, endpoint, server->span_id);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->trace_id, kTraceID);
    EXPECT_EQ(call->kind, 1);
    EXPECT_EQ(call->attributes.at("plugin_id"), "{\"string\":\"vontra-meridaldb-datasource\"}");
    EXPECT_EQ(call->attributes.at("org_id"), "{\"int\":\"1\"}");
    EXPECT_EQ(call->attributes.at("datasource_uid"), "{\"string\":\"ds-7\"}");
    EXPECT_EQ(call->attributes.count("tenant_id"), full.find("QueryData") != std::string_view::npos ? 1u : 0u);

    const Span* gateway = Find(spans, "stargate.Stargate/ExecuteQuery", call->span_id);
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->kind, 3);
    EXPECT_EQ(gateway->attributes.at("rpc.grpc.status_code"), "{\"int\":\"0\"}");
    // The header must carry the ID of the plugin's own client span, not the host's span ID, so
    // that a gateway that traces would continue under that span.
    const std::string sent = std::string("00-") + kTraceID + "-" + gateway->span_id + "-01";
    EXPECT_TRUE(std::any_of(gateway_calls.begin(), gateway_calls.end(),
                            [&](const dg::CallRecord& c) { return c.traceparent == sent; }))
        << "the gateway did not receive " << sent;

    // Expected under both calls, so the health check must make its own token request and not reuse
    // the query's token.
    const Span* token = Find(spans, "POST", call->span_id);
    ASSERT_NE(token, nullptr) << Listing(spans);
    EXPECT_EQ(token->kind, 3);
    EXPECT_EQ(token->attributes.at("http.response.status_code"), "{\"int\":\"201\"}");  // the token service's
    EXPECT_EQ(token->attributes.at("url.full"), "{\"string\":\"http://" + token_server_->endpoint() + "/v1/auth\"}");
  }
  // The successful query and the unreachable one; the health check's span has another name.
  EXPECT_EQ(std::count_if(spans.begin(), spans.end(), [](const Span& s) { return s.name == "sdk.queryData"; }), 2);

  // The failed call is marked failed on both of its spans.
  const Span* failed = nullptr;
  for (const Span& s : spans) {
    if (s.name == "sdk.queryData" && s.status == 2) failed = &s;
  }
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->status_message.find("failed to create the gateway connection"), std::string::npos);
  EXPECT_EQ(failed->events, std::vector<std::string>{"exception"});
  const Span* failed_server = nullptr;
  for (const Span& s : spans) {
    if (s.span_id == failed->parent_span_id) failed_server = &s;
  }
  ASSERT_NE(failed_server, nullptr);
  // This 2 is the gRPC code UNKNOWN, whereas the 2 in the next check is the span status for an
  // error.
  EXPECT_EQ(failed_server->attributes.at("rpc.grpc.status_code"), "{\"int\":\"2\"}");
  EXPECT_EQ(failed_server->status, 2);

  // No secret becomes an attribute.
  for (const Span& s : spans) {
    for (const auto& [k, v] : s.attributes) {
      EXPECT_EQ(v.find(kPassword), std::string::npos) << s.name << " " << k;
      for (const dg::CallRecord& c : gateway_calls) {
        // An empty token has to be skipped: searching for an empty string matches at position 0,
        // so the check would fail for every attribute.
        if (!c.token.empty()) {
          EXPECT_EQ(v.find(c.token), std::string::npos) << s.name << " " << k;
        }
      }
    }
  }
}

// A collector that hangs, refuses, answers garbage or asks for long retries never holds up the
// exit: stopped by the host's Shutdown or by SIGTERM, the plugin exits 0 within the host's 2
// seconds, and one log line counts the spans it could not deliver.
TEST_F(TracingE2E, ABadCollectorNeverHoldsUpTheExit) {
  for (const test_support::CollectorFault fault : test_support::kEveryCollectorFault) {
    for (const bool by_signal : {false, true}) {
      SCOPED_TRACE(std::string(test_support::FaultName(fault)) + (by_signal ? ", SIGTERM" : ", Shutdown"));
      test_support::MisbehavingCollector collector(fault);
      {
        // Drops the lines of the previous round, which would spoil the count below. The inner
        // scope releases the mutex before the new host starts, since its log callback needs it.
        std::lock_guard lock(log_mu_);
        logs_.clear();
      }
      auto host = StartHost({{"VT_INSTANCE_OTLP_ADDRESS", collector.address()}});
      ASSERT_NE(host, nullptr);
      auto data = host->QueryData(Query(DataSource()), FromTheHost());
      ASSERT_TRUE(data.ok()) << data.error().Message();

      // Started after the query has returned, so that only the exit is timed.
      const auto start = std::chrono::steady_clock::now();
      if (by_signal) {
        ASSERT_EQ(::kill(host->process().pid(), SIGTERM), 0);
        EXPECT_EQ(host->process().Wait(std::chrono::seconds(2)), 0);
      } else {
        auto status = host->Stop(std::chrono::seconds(2));
        ASSERT_TRUE(status.ok()) << status.error().Message();
        EXPECT_EQ(*status, 0);
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      // Ends the host before its log lines are counted. This must come before the lock below,
      // because a log callback still running would wait for the same mutex.
      host.reset();

      std::lock_guard lock(log_mu_);
      int dropped = 0;
      for (const hs::LogLine& line : logs_) {
        EXPECT_NE(line.message, "Failed to export spans");
        if (line.message != "error while shutting down tracer") continue;
        for (const auto& [k, v] : line.attributes) {
          // Counts matching log attributes, so a second report of dropped spans would fail the
          // test just as a missing one would.
          if (k == "error" && v.find("spans dropped") != std::string::npos) ++dropped;
        }
      }
      EXPECT_EQ(dropped, 1);
    }
  }
}

TEST_F(TracingE2E, WithoutACollectorNothingIsSentAndLogLinesKeepTheHostsTraceID) {
  // An empty environment leaves the collector's address unset. The fixture's receiver runs all the
  // same, which is what lets the test check that it got no request.
  auto host = StartHost({});
  ASSERT_NE(host, nullptr);
  const hs::DataSourceConfig ds = DataSource();
  auto data = host->QueryData(Query(ds), FromTheHost());
  ASSERT_TRUE(data.ok()) << data.error().Message();
  auto status = host->Stop();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  // The host's context still reaches the gateway, unchanged.
  const std::string host_parent = std::string("00-") + kTraceID + "-" + kHostSpanID + "-01";
  // Without exported client spans there is no new parent ID to send, unlike in the first test,
  // where the header names the plugin's own span.
  for (const dg::CallRecord& c : gateway_->Calls()) EXPECT_EQ(c.traceparent, host_parent);
  EXPECT_EQ(receiver_->Requests().size(), 0u);

  // The host object still exists here, so its callback could still add lines while the loop reads
  // them.
  std::lock_guard lock(log_mu_);
  int traced = 0;
  for (const hs::LogLine& line : logs_) {
    for (const auto& [k, v] : line.attributes) {
      if (k == "traceId" && line.message.starts_with("Plugin Request")) {
        EXPECT_EQ(v, kTraceID);
        ++traced;
      }
    }
    EXPECT_EQ(line.message.find("Tracing enabled"), std::string::npos);
  }
  EXPECT_EQ(traced, 2);  // started and completed
}

}  // namespace
}  // namespace vontra
