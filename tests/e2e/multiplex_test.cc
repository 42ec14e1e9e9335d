// The plugin behind a multiplexing host: the connection services over the session, the broker's
// answer to a knock for a connection the plugin does not serve, and the ends of the session.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/host_simulator/plugin_host.h"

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
