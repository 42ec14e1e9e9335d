// The plugin behind a multiplexing host: the connection services over the session, the broker's
// answer to a knock for a connection the plugin does not serve, requests of every size up to the
// limit, and the ends of the session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"
#include "tools/host_simulator/rpc_error.h"

namespace vontra {
namespace {

namespace hs = tools::host_simulator;
using namespace std::chrono_literals;

hs::PluginHost::Options Multiplexed(bool mtls) {
  hs::PluginHost::Options opts;
  opts.binary = VONTRA_PLUGIN_BINARY;
  opts.multiplex = true;
  opts.mtls = mtls;
  return opts;
}

class MultiplexedPlugin : public ::testing::TestWithParam<bool> {};

TEST_P(MultiplexedPlugin, AnswersPingsAndRefusesKnocksForUnservedConnections) {
  auto host = hs::PluginHost::Start(Multiplexed(GetParam()));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  EXPECT_EQ((*host)->handshake().multiplex, true);
  EXPECT_EQ((*host)->handshake().server_cert_der.empty(), !GetParam());

  ASSERT_FALSE((*host)->session()->Ping(0x5eed));
  auto knock = (*host)->Knock(5);
  ASSERT_TRUE(knock.ok()) << knock.error().Message();
  EXPECT_EQ(*knock, "no server is brokered under ID 5");
  // The main connection goes on as before.
  EXPECT_FALSE((*host)->Ping());

  auto status = (*host)->Stop();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(*status, 0);
}

// A data request of exactly `bytes` bytes on the wire, with no queries: no gateway is called.
pluginv2::QueryDataRequest RequestOfSize(std::size_t bytes) {
  hs::DataSourceConfig ds;
  ds.json_data = R"({"uri":"127.0.0.1:9","authKind":0})";
  ds.secrets = {{"token", "unused"}};
  auto request = hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {}, pluginv2::ARROW);
  hs::PadToSize(request, bytes);
  return request;
}

// Requests larger than the session's window, up to the receive limit, are answered at once, call
// after call on the same connection; one past the limit is refused and the connection goes on.
TEST_P(MultiplexedPlugin, AnswersRequestsOfEverySizeUpToTheLimit) {
  auto host = hs::PluginHost::Start(Multiplexed(GetParam()));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  constexpr std::size_t kLimit = 16 << 20;
  for (std::size_t size : {std::size_t{200} << 10, std::size_t{1} << 20, std::size_t{3} << 20, kLimit}) {
    const auto request = RequestOfSize(size);
    ASSERT_EQ(request.ByteSizeLong(), size);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, call " << i);
      const auto start = std::chrono::steady_clock::now();
      auto resp = (*host)->QueryData(request, {.timeout = 2s, .metadata = {}});
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ(resp->responses_size(), 0);
      EXPECT_LT(took, 1s);
    }
  }
  auto too_large = (*host)->QueryData(RequestOfSize(kLimit + 1), {.timeout = 2s, .metadata = {}});
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(hs::RpcCodeOf(too_large.error()), static_cast<int>(grpc::StatusCode::RESOURCE_EXHAUSTED))
      << too_large.error().Message();
  EXPECT_FALSE((*host)->Ping());

  auto status = (*host)->Stop();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(*status, 0);
}

TEST_P(MultiplexedPlugin, HostClosingTheSessionEndsThePlugin) {
  auto host = hs::PluginHost::Start(Multiplexed(GetParam()));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  (*host)->session()->Close();
  EXPECT_EQ((*host)->process().Wait(2s), 0);
  EXPECT_FALSE(std::filesystem::exists((*host)->handshake().address));
}

INSTANTIATE_TEST_SUITE_P(Tls, MultiplexedPlugin, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "MutualTls" : "Plaintext"; });

TEST(MultiplexedPluginTls, HostWithAnotherCertificateIsRefused) {
  auto opts = Multiplexed(true);
  opts.present_other_certificate = true;
  opts.start_timeout = 3s;
  auto host = hs::PluginHost::Start(opts);
  ASSERT_FALSE(host.ok());
  EXPECT_NE(host.error().Message().find("the plugin does not answer on its socket"), std::string::npos)
      << host.error().Message();
}

}  // namespace
}  // namespace vontra
