// The plugin when its surroundings misbehave: a token service that refuses, cannot be found or
// fails half the time, a host that does not read the stdio stream, callers that give up, and all
// of it at once for 30 seconds. Whatever happened before, the plugin keeps answering and a
// shut-down (the controller's Shutdown or SIGTERM) ends it with status 0 within the host's grace
// of 2 seconds.
#include <dirent.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grpc/health/v1/health.grpc.pb.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"
#include "tests/support/misbehaving_collector.h"
#include "tests/support/plugin_launch.h"
#include "tests/support/unused_port.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/demo_gateway/token_store.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace vontra {
namespace {

namespace dg = tools::demo_gateway;
namespace hs = tools::host_simulator;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGrace = 2s;

enum class Ending { Shutdown, Sigterm };

std::unique_ptr<hs::PluginHost> StartHost() {
  hs::PluginHost::Options popts;
  popts.binary = VONTRA_PLUGIN_BINARY;
  auto host = hs::PluginHost::Start(popts);
  EXPECT_TRUE(host.ok()) << host.error().Message();
  return host.ok() ? std::move(*host) : nullptr;
}

// Ends the plugin as the host would and checks that it exits with status 0 within the grace; the
// time it took is printed.
void ExpectCleanExit(hs::PluginHost& host, Ending ending) {
  const auto start = Clock::now();
  std::optional<int> status;
  if (ending == Ending::Shutdown) {
    auto stopped = host.Stop(kGrace);
    ASSERT_TRUE(stopped.ok()) << stopped.error().Message();
    status = *stopped;
  } else {
    ASSERT_EQ(::kill(host.process().pid(), SIGTERM), 0);
    status = host.process().Wait(kGrace);
    ASSERT_TRUE(status.has_value()) << "no exit within " << kGrace.count() << " s of SIGTERM";
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("exit status %d after %lld ms\n", *status, static_cast<long long>(took.count()));
  EXPECT_EQ(*status, 0);
  EXPECT_LE(took, kGrace);
}

// A plain gateway that any token satisfies: the call needs a connection before it asks for its
// token.
std::unique_ptr<dg::GatewayServer> StartGateway() {
  auto gateway = dg::GatewayServer::Start(std::make_shared<dg::CqlEngine>(), {});
  EXPECT_TRUE(gateway.ok()) << gateway.error().Message();
  return gateway.ok() ? std::move(*gateway) : nullptr;
}

hs::DataSourceConfig PasswordDataSource(const dg::GatewayServer& gateway, const std::string& auth_endpoint) {
  hs::DataSourceConfig ds;
  ds.id = 3;
  ds.uid = "ds-password";
  ds.json_data = R"({"authKind":1,"grpcEndpoint":")" + gateway.target() + R"(","authEndpoint":")" + auth_endpoint +
                 R"(","user":"cassandra","secure":false})";
  ds.secrets = {{"password", "pw"}};
  return ds;
}

pluginv2::QueryDataRequest Query(const hs::DataSourceConfig& ds) {
  hs::QuerySpec q;
  q.json = R"({"rawSql":"select host from demo.metrics limit 1","format":"table"})";
  q.to_ms = 1000;
  return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {q}, pluginv2::DataFrameFormat(0));
}

struct TokenFailure {
  const char* name;
  std::string auth_endpoint;
  Ending ending;
};

class FailedTokenRequest : public ::testing::TestWithParam<TokenFailure> {};

// A failed token request writes the gateway client's log line; whatever descriptor that takes
// must not keep the process from ending.
TEST_P(FailedTokenRequest, LeavesThePluginAbleToStop) {
  auto gateway = StartGateway();
  ASSERT_NE(gateway, nullptr);
  auto host = StartHost();
  ASSERT_NE(host, nullptr);
  auto data = host->QueryData(Query(PasswordDataSource(*gateway, GetParam().auth_endpoint)));
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_NE(data->responses().at("A").error().find("failed to get auth token"), std::string::npos)
      << data->responses().at("A").error();
  // The gateway client's line goes where the plugin's own log goes.
  EXPECT_TRUE(host->process().WaitForStderr("msg=\"Failed to get auth token\"", 2s));
  ASSERT_FALSE(host->Ping());
  ExpectCleanExit(*host, GetParam().ending);
}

INSTANTIATE_TEST_SUITE_P(
    BadDay, FailedTokenRequest,
    ::testing::Values(TokenFailure{"RefusedThenShutdown", "127.0.0.1:" + std::to_string(test_support::UnusedPort()),
                                   Ending::Shutdown},
                      TokenFailure{"RefusedThenSigterm", "127.0.0.1:" + std::to_string(test_support::UnusedPort()),
                                   Ending::Sigterm},
                      TokenFailure{"UnknownHostThenShutdown", "no-such-host.invalid:8081", Ending::Shutdown},
                      TokenFailure{"UnknownHostThenSigterm", "no-such-host.invalid:8081", Ending::Sigterm}),
    [](const auto& info) { return std::string(info.param.name); });

// What the process holds: threads and open descriptors, from /proc.
struct Holdings {
  int threads = 0;
  int descriptors = 0;
};

Holdings HoldingsOf(pid_t pid) {
  Holdings h;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) h.threads = std::stoi(line.substr(8));
  }
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* entry = readdir(dir)) h.descriptors += entry->d_name[0] != '.';
    closedir(dir);
  }
  return h;
}

bool Serving(grpc::Channel& channel, std::chrono::milliseconds timeout) {
  grpc::health::v1::HealthCheckRequest request;
  grpc::health::v1::HealthCheckResponse response;
  auto ctx = test_support::ContextWithTimeout(timeout);
  return grpc::health::v1::Health::NewStub(std::shared_ptr<grpc::Channel>(&channel, [](auto*) {}))
             ->Check(ctx.get(), request, &response)
             .ok() &&
         response.status() == grpc::health::v1::HealthCheckResponse::SERVING;
}

// Ends a plugin started without the host's streams, by the controller's Shutdown or by SIGTERM,
// and checks that it exits with status 0 within the grace; the time it took is printed.
void EndPlugin(grpc::Channel& channel, tools::host_simulator::PluginProcess& plugin, Ending ending) {
  const auto start = Clock::now();
  if (ending == Ending::Shutdown) {
    plugin::Empty empty;
    auto ctx = test_support::ContextWithTimeout(kGrace);
    (void)plugin::GRPCController::NewStub(std::shared_ptr<grpc::Channel>(&channel, [](auto*) {
    }))->Shutdown(ctx.get(), empty, &empty);
  } else {
    ASSERT_EQ(::kill(plugin.pid(), SIGTERM), 0);
  }
  const std::optional<int> status = plugin.Wait(kGrace);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ASSERT_TRUE(status.has_value()) << "no exit within " << kGrace.count() << " s";
  std::printf("exit status %d after %lld ms\n", *status, static_cast<long long>(took.count()));
  EXPECT_EQ(*status, 0);
}

// A host that never opens the stdio stream, sending requests that make the protocol-buffers
// runtime complain (a string field with invalid UTF-8): no call waits for the stream, the plugin
// keeps serving with the threads it had, and the complaints reach the log a few at a time.
class UnreadStdio : public ::testing::TestWithParam<Ending> {};

TEST_P(UnreadStdio, LibraryComplaintsNeverHoldUpCalls) {
  auto plugin = test_support::Launch(test_support::BareOptions(VONTRA_PLUGIN_BINARY, {}));
  auto handshake = test_support::ReadHandshake(*plugin);
  ASSERT_TRUE(handshake.has_value()) << plugin->Stderr();
  auto channel = test_support::Connect(*handshake);
  ASSERT_TRUE(Serving(*channel, 5s));
  const Holdings before = HoldingsOf(plugin->pid());

  // This process's runtime would complain too as it sends them.
  google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(nullptr);
  pluginv2::QueryDataRequest request;
  request.add_queries()->set_refid("\xff\xfe not UTF-8");
  constexpr int kCallers = 8;
  constexpr int kCallsEach = 150;
  std::atomic<int> answered{0};
  std::atomic<int> timed_out{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      auto stub = pluginv2::Data::NewStub(channel);
      for (int i = 0; i < kCallsEach; ++i) {
        pluginv2::QueryDataResponse response;
        auto ctx = test_support::ContextWithTimeout(5s);
        const grpc::Status status = stub->QueryData(ctx.get(), request, &response);
        if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
          ++timed_out;
          return;  // held up: the others will be too
        }
        ++answered;
      }
    });
  }
  for (auto& t : callers) t.join();
  google::protobuf::SetLogHandler(previous);
  const Holdings after = HoldingsOf(plugin->pid());
  std::printf("calls %d answered %d timed out %d; threads %d -> %d, descriptors %d -> %d\n", kCallers * kCallsEach,
              answered.load(), timed_out.load(), before.threads, after.threads, before.descriptors, after.descriptors);

  EXPECT_EQ(timed_out.load(), 0);
  EXPECT_TRUE(Serving(*channel, 1s));
  // gRPC keeps some of the threads (and their wake-up descriptors) that the callers made it start;
  // calls stuck in a write would add one each.
  EXPECT_LE(after.threads, before.threads + 2 * kCallers);
  EXPECT_LE(after.descriptors, before.descriptors + 2 * kCallers);

  EndPlugin(*channel, *plugin, GetParam());
  int complaints = 0;
  const std::string log = plugin->Stderr();
  for (std::size_t at = 0; (at = log.find("invalid UTF-8", at)) != std::string::npos; ++at) ++complaints;
  EXPECT_GE(complaints, 1);
  EXPECT_LE(complaints, 15) << "no rate limit";
  EXPECT_NE(log.find(R"("library":"protobuf")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BadDay, UnreadStdio, ::testing::Values(Ending::Shutdown, Ending::Sigterm),
                         [](const auto& info) { return info.param == Ending::Shutdown ? "Shutdown" : "Sigterm"; });

// A token service that fails half of what it is asked, after up to 20 ms: every second request gets
// a token; of the others, half get an answer that is not JSON and half a JSON answer without a
// token, which the gateway then refuses.
class FlakyTokenService {
 public:
  explicit FlakyTokenService(std::shared_ptr<dg::TokenStore> tokens) : tokens_(std::move(tokens)) {
    server_.Post("/v1/auth", [this](const httplib::Request&, httplib::Response& res) {
      const int n = requests_++;
      std::this_thread::sleep_for(std::chrono::milliseconds(n % 21));
      if (n % 2 == 0) {
        res.status = 201;
        res.set_content(R"({"authToken":")" + tokens_->Issue() + R"("})", "application/json");
      } else if (n % 4 == 1) {
        res.status = 503;
        res.set_content("service unavailable", "text/plain");
      } else {
        res.status = 500;
        res.set_content(R"({"description":"try again"})", "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FlakyTokenService() {
    server_.stop();
    thread_.join();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  std::shared_ptr<dg::TokenStore> tokens_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// What came of the calls, by kind.
class Outcomes {
 public:
  void Count(const std::string& kind) {
    std::lock_guard lock(mu_);
    ++counts_[kind];
  }
  std::map<std::string, int> counts() const {
    std::lock_guard lock(mu_);
    return counts_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> counts_;
};

// The kind of a failed query or health check, from its message: the step that failed and how;
// "unclear: ..." for a message that does not say.
std::string FailureKind(const std::string& message) {
  constexpr std::string_view kToken = "failed to get auth token: ";
  if (const auto at = message.find(kToken); at != std::string::npos) {
    const std::string cause = message.substr(at + kToken.size());
    return "token request failed: " + cause.substr(0, cause.find(':'));
  }
  for (const char* ended : {"context deadline exceeded", "context canceled"}) {
    if (message.find(ended) != std::string::npos) return "the caller gave up";
  }
  constexpr std::string_view kGateway = "failed to execute query: rpc error: code = ";
  if (message.rfind(kGateway, 0) == 0) {
    const std::string code = message.substr(kGateway.size());
    return "gateway call failed: " + code.substr(0, code.find(' '));
  }
  return "unclear: " + message;
}

// The calls of one host's caller: data queries (some of them garbled), health checks and metrics,
// a quarter of them given up within 40 ms, as a host does when a dashboard moves on.
class Caller {
 public:
  struct Requests {
    pluginv2::QueryDataRequest query;
    pluginv2::QueryDataRequest garbled;  // a string field with invalid UTF-8
    pluginv2::CheckHealthRequest health;
    pluginv2::CollectMetricsRequest metrics;
  };

  Caller(std::shared_ptr<grpc::Channel> channel, const Requests& requests, unsigned seed)
      : data_(pluginv2::Data::NewStub(channel)),
        diagnostics_(pluginv2::Diagnostics::NewStub(channel)),
        requests_(requests),
        random_(seed) {}

  // Calls until `end`; the kind of each outcome is counted.
  void Run(Clock::time_point end, Outcomes& outcomes) {
    while (Clock::now() < end) {
      outcomes.Count(CallOnce());
    }
  }

 private:
  std::string CallOnce() {
    const unsigned pick = random_() % 100;
    const bool abandoned = random_() % 4 == 0;
    auto ctx = test_support::ContextWithTimeout(abandoned ? std::chrono::milliseconds(1 + random_() % 40) : 15s);
    grpc::Status status;
    std::string kind;
    if (pick < 60) {
      pluginv2::QueryDataResponse response;
      status = data_->QueryData(ctx.get(), requests_.query, &response);
      if (status.ok()) {
        const std::string& error = response.responses().at("A").error();
        kind = error.empty() ? "query ok" : "query failed: " + FailureKind(error);
      }
    } else if (pick < 80) {
      pluginv2::CheckHealthResponse response;
      status = diagnostics_->CheckHealth(ctx.get(), requests_.health, &response);
      if (status.ok()) {
        kind = response.status() == pluginv2::CheckHealthResponse::OK
                   ? "health ok"
                   : "health failed: " + FailureKind(response.message());
      }
    } else if (pick < 95) {
      pluginv2::CollectMetricsResponse response;
      status = diagnostics_->CollectMetrics(ctx.get(), requests_.metrics, &response);
      if (status.ok()) kind = "metrics ok";
    } else {
      pluginv2::QueryDataResponse response;
      status = data_->QueryData(ctx.get(), requests_.garbled, &response);
      if (status.error_code() == grpc::StatusCode::INTERNAL) kind = "garbled request refused";
    }
    if (!kind.empty()) return kind;
    const bool given_up = status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED ||
                          status.error_code() == grpc::StatusCode::CANCELLED;
    if (abandoned && given_up) return "given up by the caller";
    return "unclear: rpc error " + std::to_string(status.error_code()) + ": " + status.error_message();
  }

  std::unique_ptr<pluginv2::Data::Stub> data_;
  std::unique_ptr<pluginv2::Diagnostics::Stub> diagnostics_;
  const Requests& requests_;
  std::mt19937 random_;
};

void RunCallers(int callers, std::chrono::milliseconds duration, const std::shared_ptr<grpc::Channel>& channel,
                const Caller::Requests& requests, Outcomes& outcomes) {
  const Clock::time_point end = Clock::now() + duration;
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] { Caller(channel, requests, static_cast<unsigned>(c + 1)).Run(end, outcomes); });
  }
  for (auto& t : threads) t.join();
}

// A bad day: a token service that fails half its requests, a trace collector that never answers,
// a stdio stream nobody reads for the first third, and 16 callers for 30 s with cancellations.
// Every call is answered or fails with a clear error; afterwards the plugin holds no more threads
// or descriptors than after a short warm-up of the same load, and Shutdown ends it with status 0
// within the grace.
TEST(BadDay, EveryCallEndsClearlyAndTheShutDownIsClean) {
  constexpr int kCallers = 16;
  constexpr auto kWarmUp = 3s;
  constexpr auto kLoad = 30s;
  constexpr auto kStdioUnread = 10s;

  auto tokens = std::make_shared<dg::TokenStore>();
  auto engine = std::make_shared<dg::CqlEngine>();
  ASSERT_FALSE(dg::LoadSampleKeyspace(*engine));
  dg::GatewayServer::Options gopts;
  gopts.tokens = tokens;
  auto gateway = dg::GatewayServer::Start(engine, gopts);
  ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
  FlakyTokenService token_service(tokens);
  test_support::MisbehavingCollector collector(test_support::CollectorFault::Hangs);

  auto plugin = test_support::Launch(
      test_support::BareOptions(VONTRA_PLUGIN_BINARY, {{"VT_INSTANCE_OTLP_ADDRESS", collector.address()}}));
  auto handshake = test_support::ReadHandshake(*plugin);
  ASSERT_TRUE(handshake.has_value()) << plugin->Stderr();
  auto channel = test_support::Connect(*handshake);
  ASSERT_TRUE(Serving(*channel, 5s));

  Caller::Requests requests;
  const hs::DataSourceConfig ds = PasswordDataSource(**gateway, token_service.endpoint());
  hs::QuerySpec q;
  q.json = R"({"rawSql":"select host, ts, value from demo.metrics limit 20","format":"table"})";
  q.to_ms = 1000;
  requests.query = hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {q}, pluginv2::DataFrameFormat(0));
  requests.garbled = requests.query;
  requests.garbled.mutable_queries(0)->set_refid("\xff not UTF-8");
  requests.health = hs::MakeCheckHealthRequest(hs::HostIdentity{}, ds);
  requests.metrics = hs::MakeCollectMetricsRequest(hs::HostIdentity{});
  // This process's runtime would complain about the garbled requests as it sends them.
  google::protobuf::LogHandler* previous_handler = google::protobuf::SetLogHandler(nullptr);

  // The same load for a moment first, so that the figures before count the pools that serving
  // such a load keeps anyway (gRPC keeps idle threads, one per core).
  Outcomes warm_up;
  RunCallers(kCallers, kWarmUp, channel, requests, warm_up);
  std::this_thread::sleep_for(1s);
  const Holdings before = HoldingsOf(plugin->pid());

  // The host opens the stdio stream only after a while, and reads it from then on.
  grpc::ClientContext stdio_ctx;
  std::atomic<long long> stdio_bytes{0};
  std::thread stdio_reader([&] {
    std::this_thread::sleep_for(kStdioUnread);
    google::protobuf::Empty empty;
    auto reader = plugin::GRPCStdio::NewStub(channel)->StreamStdio(&stdio_ctx, empty);
    plugin::StdioData chunk;
    while (reader->Read(&chunk)) stdio_bytes += static_cast<long long>(chunk.data().size());
    (void)reader->Finish();
  });
  Outcomes outcomes;
  RunCallers(kCallers, kLoad, channel, requests, outcomes);
  google::protobuf::SetLogHandler(previous_handler);

  // gRPC keeps up to one idle thread per core (at least four) of those a load made it start, each
  // with its wake-up descriptor, and lets the rest go after ten seconds idle; the stdio stream adds
  // a call of its own. Anything beyond is left over: a call stuck in the plugin holds one each.
  const int slack = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 2;
  const auto settling = Clock::now();
  Holdings after = HoldingsOf(plugin->pid());
  while ((after.threads > before.threads + slack || after.descriptors > before.descriptors + slack) &&
         Clock::now() - settling < 12s) {
    std::this_thread::sleep_for(250ms);
    after = HoldingsOf(plugin->pid());
  }

  int calls = 0;
  int unclear = 0;
  const std::map<std::string, int> counts = outcomes.counts();
  for (const auto& [kind, count] : counts) {
    calls += count;
    if (kind.find("unclear") != std::string::npos) unclear += count;
  }
  std::printf("calls %d from %d callers in %lld s; token requests %d\n", calls, kCallers,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kLoad).count()),
              token_service.requests());
  for (const auto& [kind, count] : counts) std::printf("  %6d  %s\n", count, kind.c_str());
  std::printf("threads %d -> %d, descriptors %d -> %d (pool slack %d), stdio bytes relayed %lld\n", before.threads,
              after.threads, before.descriptors, after.descriptors, slack, stdio_bytes.load());
  EXPECT_EQ(unclear, 0);
  EXPECT_GT(counts.count("query ok"), 0u);
  EXPECT_GT(counts.count("query failed: token request failed: error unmarshalling response body"), 0u);
  EXPECT_GT(counts.count("given up by the caller"), 0u);
  EXPECT_LE(after.threads, before.threads + slack);
  EXPECT_LE(after.descriptors, before.descriptors + slack);

  EndPlugin(*channel, *plugin, Ending::Shutdown);
  stdio_ctx.TryCancel();  // in case the plugin did not end the stream
  stdio_reader.join();
}

}  // namespace
}  // namespace vontra
