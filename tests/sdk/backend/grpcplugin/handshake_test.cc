/*
 * Checks the pieces of the plugin handshake: choosing a protocol version, comparing the magic
 * cookie, and writing the handshake line with its certificate in base64. The functions get their
 * input as arguments, so the tests need neither a process nor environment variables.
 */
#include "sdk/backend/grpcplugin/handshake.h"

#include <gtest/gtest.h>

#include <vector>

namespace vontra::sdk::backend::grpcplugin {
namespace {

TEST(NegotiateProtocolVersion, PicksTheHighestOfferedOrFallsBackToTheLowest) {
  struct Case {
    std::optional<std::string_view> offered;
    std::vector<int> supported;
    int version;
    std::string complaints;
  };
  // "3,1" against {1, 2} gives 1, the highest version on both sides, while "4" against {2, 3}
  // shares none and gives the lowest, 2. In the last row spaces are not trimmed and 99999999999
  // does not fit an int, so each entry adds a complaint, joined without a separator, and the
  // result again falls back to 2.
  const Case cases[] = {
      {"2", {2}, 2, ""},
      {"1", {2}, 2, ""},  // not offered: the plugin's only version, the host decides
      {std::nullopt, {2}, 2, ""},
      {"", {2}, 2, ""},
      {"1,2,3", {1, 2}, 2, ""},
      {"3,1", {1, 2}, 1, ""},
      {"4", {2, 3}, 2, ""},
      {"+2", {2}, 2, ""},
      {"x,2", {2}, 2, "server sent invalid plugin version \"x\""},
      {" 2,2 ,,99999999999",
       {2, 3},
       2,
       "server sent invalid plugin version \" 2\"server sent invalid plugin version \"2 \""
       "server sent invalid plugin version \"\"server sent invalid plugin version \"99999999999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.value_or("<unset>"));
    const NegotiatedVersion got = NegotiateProtocolVersion(c.offered, c.supported);
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.complaints, c.complaints);
  }
}

TEST(MagicCookieMatches, OnlyTheExactValue) {
  const HandshakeConfig config{.ProtocolVersion = 2, .MagicCookieKey = "k", .MagicCookieValue = "datasource"};
  EXPECT_TRUE(MagicCookieMatches(config, "datasource"));
  // The null pointer stands for an unset variable. Its cast gives the list a single element type
  // to deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "", "datasource ", "DATASOURCE", "data"}) {
    EXPECT_FALSE(MagicCookieMatches(config, value)) << (value ? value : "<unset>");
  }
}

TEST(FormatHandshakeLine, SixFieldsWithTheCertificateInUnpaddedBase64) {
  HandshakeLine line;
  line.app_version = 2;
  line.network = "unix";
  line.address = "/tmp/plugin1";
  line.protocol = "grpc";
  // Without a certificate the sixth field is empty, but its separator stays.
  EXPECT_EQ(FormatHandshakeLine(line), "1|2|unix|/tmp/plugin1|grpc|\n");
  line.server_certificate_der = std::string("\x30\x82\x01", 3);
  EXPECT_EQ(FormatHandshakeLine(line), "1|2|unix|/tmp/plugin1|grpc|MIIB\n");
  // Two bytes give three characters, where padded base64 would write "MII=".
  line.server_certificate_der = std::string("\x30\x82", 2);
  EXPECT_EQ(FormatHandshakeLine(line), "1|2|unix|/tmp/plugin1|grpc|MII\n");
  // The seventh field appears once multiplex is set.
  line.multiplex = true;
  EXPECT_EQ(FormatHandshakeLine(line), "1|2|unix|/tmp/plugin1|grpc|MII|true\n");
}

TEST(Base64RawStdEncode, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string in, out;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which reach the two symbols
  // "+" and "/" of the standard alphabet.
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg"},
        Case{"fooba", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xfb\xff\xbf", 3), "+/+/"}}) {
    EXPECT_EQ(Base64RawStdEncode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin
