/*
 * Tests the address helpers of standalone mode: the environment variable name made from a plugin
 * ID, the loopback decision, the listen target, the syntax check and the choice of a free port.
 * The cases are mostly tables of literal addresses. Only the last test takes its input from the
 * system, and it feeds the result back into the loopback check.
 */
#include "sdk/standalone/address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>

namespace vontra::sdk::standalone {
namespace {

TEST(StandaloneAddress, VariableName) {
  EXPECT_EQ(AddressVariableName("vontra-meridaldb-datasource"), "VT_PLUGIN_GRPC_ADDRESS_VONTRA_MERIDALDB_DATASOURCE");
}

TEST(StandaloneAddress, LoopbackOrNot) {
  struct Case {
    const char* address;
    bool loopback;
    const char* listen;
  };
  const Case cases[] = {
      {"127.0.0.1:7777", true, "127.0.0.1:7777"},
      {"127.1.2.3:7777", true, "127.1.2.3:7777"},
      {"localhost:7777", true, "localhost:7777"},
      {"[::1]:7777", true, "[::1]:7777"},
      {"[::ffff:127.0.0.1]:7777", true, "[::ffff:127.0.0.1]:7777"},
      {":7777", false, "[::]:7777"},
      {"0.0.0.0:7777", false, "0.0.0.0:7777"},
      {"[::]:7777", false, "[::]:7777"},
      {"192.168.1.10:7777", false, "192.168.1.10:7777"},
      {"128.0.0.1:7777", false, "128.0.0.1:7777"},
      {"devbox:7777", false, "devbox:7777"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
    EXPECT_EQ(ListenTarget(c.address), c.listen) << c.address;
  }
}

TEST(StandaloneAddress, OnlyHostAndPortMayEnterTheHandshake) {
  for (const char* good : {":7777", "127.0.0.1:9000", "localhost:1", "dev-box_2.example.com:65535", "[::1]:7777",
                           "[::ffff:127.0.0.1]:7777"}) {
    EXPECT_FALSE(CheckAddress(good)) << good;
  }
  // Ports run from 1 to 65535, so 0 and 65536 fail on either side. A bar or a line break in an
  // address could add fields or a line to the handshake.
  for (const char* bad : {"7777", ":", ":0", ":65536", ":+80", ":80x", "host:", "a|b:7777", ":7777|cert",
                          ":7777\n1|2|tcp|evil:1|grpc", "two words:80", "[::1:80", "[nope]:80", "a..b:80", "[]:80"}) {
    SCOPED_TRACE(bad);
    auto err = CheckAddress(bad);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::StartsWith("invalid standalone address \""));
    EXPECT_THAT(err.Message(), ::testing::EndsWith("\": want host:port"));
  }
  auto line = CheckAddress(":7777\n1|2|tcp|evil:1|grpc");
  ASSERT_TRUE(line);
  // In the raw literal "\n" is a backslash and a letter, so the message must show the line break
  // escaped and stay on one line.
  EXPECT_EQ(line.Message(), R"(invalid standalone address ":7777\n1|2|tcp|evil:1|grpc": want host:port)");
}

TEST(StandaloneAddress, FreePortIsOnLoopback) {
  auto address = FreeLoopbackAddress();
  ASSERT_TRUE(address.ok()) << address.error().Message();
  ASSERT_THAT(*address, ::testing::StartsWith("127.0.0.1:"));
  int port = 0;
  const std::string digits = address->substr(10);
  ASSERT_EQ(std::from_chars(digits.data(), digits.data() + digits.size(), port).ec, std::errc());
  EXPECT_GT(port, 0);
  EXPECT_TRUE(IsLoopbackAddress(*address));
}

}  // namespace
}  // namespace vontra::sdk::standalone
