// The plugin when its surroundings misbehave: a token service that refuses or cannot be found, a
// host that does not read the stdio stream. Whatever happened before, the plugin keeps answering
// and a shut-down (the controller's Shutdown or SIGTERM) ends it with status 0 within the host's
// grace of 2 seconds.
#include <dirent.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "grpc/health/v1/health.grpc.pb.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"
#include "tests/support/plugin_launch.h"
#include "tests/support/unused_port.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/gateway_server.h"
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

// The host's Shutdown call without the host's streams, then the exit within the grace.
void ShutDown(grpc::Channel& channel, tools::host_simulator::PluginProcess& plugin) {
  const auto start = Clock::now();
  plugin::Empty empty;
  auto ctx = test_support::ContextWithTimeout(kGrace);
  (void)plugin::GRPCController::NewStub(std::shared_ptr<grpc::Channel>(&channel, [](auto*) {
  }))->Shutdown(ctx.get(), empty, &empty);
  const std::optional<int> status = plugin.Wait(kGrace);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ASSERT_TRUE(status.has_value()) << "no exit within " << kGrace.count() << " s of Shutdown";
  std::printf("exit status %d after %lld ms\n", *status, static_cast<long long>(took.count()));
  EXPECT_EQ(*status, 0);
}

// A host that never opens the stdio stream, sending requests that make the protocol-buffers
// runtime complain (a string field with invalid UTF-8): no call waits for the stream, the plugin
// keeps serving with the threads it had, and the complaints reach the log a few at a time.
TEST(UnreadStdio, LibraryComplaintsNeverHoldUpCalls) {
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

  ShutDown(*channel, *plugin);
  int complaints = 0;
  const std::string log = plugin->Stderr();
  for (std::size_t at = 0; (at = log.find("invalid UTF-8", at)) != std::string::npos; ++at) ++complaints;
  EXPECT_GE(complaints, 1);
  EXPECT_LE(complaints, 15) << "no rate limit";
  EXPECT_NE(log.find(R"("library":"protobuf")"), std::string::npos);
}

}  // namespace
}  // namespace vontra
