/*
 * Checks how the one line a plugin prints at start is turned into a Handshake, from which the host
 * takes the address to dial, the server certificate and the multiplex flag. The fields are split
 * at | and checked one by one, and the certificate field goes through a Base64 decoder that is
 * also tested alone. Each refusal must say which field was wrong.
 */
#include "tools/host_simulator/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vontra::tools::host_simulator {
namespace {

using ::testing::HasSubstr;

TEST(ParseHandshake, AcceptsWhatAPluginPrints) {
  struct Case {
    std::string line;
    std::string target;
    std::string cert;
    bool multiplex;
  };
  const Case cases[] = {
      {"1|2|unix|/tmp/plugin123|grpc|\n", "unix:/tmp/plugin123", "", false},
      {"1|2|unix|/tmp/p|grpc|\r\n", "unix:/tmp/p", "", false},
      // Base64 without padding: "abcd" is YWJjZA.
      {"1|2|unix|/tmp/p|grpc|YWJjZA", "unix:/tmp/p", "abcd", false},
      {"1|2|unix|/tmp/p|grpc|YWJjZA==", "unix:/tmp/p", "abcd", false},
      {"1|2|tcp|127.0.0.1:10000|grpc||true", "127.0.0.1:10000", "", true},
      {"1|2|unix|/tmp/p|grpc||false", "unix:/tmp/p", "", false},
      // A locator's line: five fields, the standalone server's TCP address.
      {"1|2|tcp|127.0.0.1:7777|grpc", "127.0.0.1:7777", "", false},
      {"1|2|tcp|:7777|grpc\n", "127.0.0.1:7777", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto h = ParseHandshake(c.line);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(h->Target(), c.target);
    EXPECT_EQ(h->server_cert_der, c.cert);
    EXPECT_EQ(h->multiplex, c.multiplex);
    // The stored line has lost its line ending, whether \n or \r\n.
    EXPECT_EQ(h->line.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(ParseHandshake, RefusesLinesAHostCannotUse) {
  // Empty fields count: the first row has four fields and the second eight. The other rows break
  // one field each.
  const std::pair<std::string, std::string> cases[] = {
      {"1|2|tcp|127.0.0.1:7777", "expected 5, 6 or 7 fields"},
      {"1|2|unix|/tmp/p|grpc||true|x", "expected 5, 6 or 7 fields"},
      {"Serving on /tmp/p", "expected 5, 6 or 7 fields"},
      {"2|2|unix|/tmp/p|grpc|", "core protocol version 2"},
      {"x|2|unix|/tmp/p|grpc|", "not a number"},
      {"1|1|unix|/tmp/p|grpc|", "version 1, the host offered 2"},
      {"1|2|udp|/tmp/p|grpc|", "unsupported network"},
      {"1|2|unix||grpc|", "empty address"},
      {"1|2|unix|/tmp/p|netrpc|", "unsupported transport protocol"},
      {"1|2|unix|/tmp/p|grpc|not*base64", "server certificate"},
  };
  for (const auto& [line, why] : cases) {
    SCOPED_TRACE(line);
    auto h = ParseHandshake(line);
    ASSERT_FALSE(h.ok());
    EXPECT_THAT(h.error().Message(), HasSubstr(why));
  }
}

TEST(DecodeBase64, PaddingIsOptionalAndStrayCharactersFail) {
  EXPECT_EQ(*DecodeBase64(""), "");
  EXPECT_EQ(*DecodeBase64("Zg"), "f");
  EXPECT_EQ(*DecodeBase64("Zm8"), "fo");
  EXPECT_EQ(*DecodeBase64("Zm9v"), "foo");
  // The values 62, 63 and 60 make the 18 bits 111110 111111 111100; the first 16 are fb ff and the
  // two left over are dropped.
  EXPECT_EQ(*DecodeBase64("+/8"), std::string("\xfb\xff"));
  EXPECT_FALSE(DecodeBase64("Zm9vY").ok());  // a lone sixth of a byte
  EXPECT_FALSE(DecodeBase64("Zm 9v").ok());
}

}  // namespace
}  // namespace vontra::tools::host_simulator
