/*
 * Checks that a well-formed user agent splits into version, OS and architecture and prints back
 * unchanged, and that near misses are refused.
 */
#include "sdk/useragent/user_agent.h"

#include <gtest/gtest.h>

namespace vontra::sdk::backend::useragent {
namespace {

TEST(UserAgent, Parse) {
  auto ua = Parse("Vontra/10.4.1-pre (darwin; arm64)");
  ASSERT_TRUE(ua.ok());
  EXPECT_EQ(ua->VontraVersion(), "10.4.1-pre");
  EXPECT_EQ(ua->OS(), "darwin");
  EXPECT_EQ(ua->Arch(), "arm64");
  EXPECT_FALSE(ua->IsUnknown());
  EXPECT_EQ(ua->String(), "Vontra/10.4.1-pre (darwin; arm64)");
  // Trailing space, empty text, two-part version, no space after the semicolon, hyphen in the OS.
  for (const char* bad : {"Vontra/10.4.1-pre (darwin; arm64) ", "", "Vontra/10.4 (linux; amd64)",
                          "Vontra/1.2.3 (linux;amd64)", "Vontra/1.2.3 (li-nux; amd64)"}) {
    auto r = Parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "invalid user agent format");
  }
}

}  // namespace
}  // namespace vontra::sdk::backend::useragent
