// The plugin when its surroundings misbehave: a token service that refuses or cannot be found, a
// host that does not read the stdio stream. Whatever happened before, the plugin keeps answering
// and a shut-down (the controller's Shutdown or SIGTERM) ends it with status 0 within the host's
// grace of 2 seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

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

}  // namespace
}  // namespace vontra
