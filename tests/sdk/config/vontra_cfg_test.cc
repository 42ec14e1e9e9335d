#include "sdk/config/vontra_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "sdk/config/pem.h"

namespace vontra::sdk::config {
namespace {

VontraCfg::Map SQLKeys(std::string row_limit) {
  return {{"VT_SQL_MAX_OPEN_CONNS_DEFAULT", "10"},
          {"VT_SQL_MAX_IDLE_CONNS_DEFAULT", "5"},
          {"VT_SQL_MAX_CONN_LIFETIME_SECONDS_DEFAULT", "60"},
          {"VT_SQL_ROW_LIMIT", std::move(row_limit)}};
}

TEST(VontraCfg, TextAccessorsPreferThePresentKeyEvenWhenEmpty) {
  setenv("VT_APP_URL", "http://env", 1);
  EXPECT_EQ(*VontraCfg({{"VT_APP_URL", ""}}).AppURL(), "");
  EXPECT_EQ(*VontraCfg().AppURL(), "http://env");
  unsetenv("VT_APP_URL");
  EXPECT_EQ(VontraCfg().AppURL().error().Message(),
            "app URL not set in config. A more recent version of Vontra may be required");
  EXPECT_EQ(VontraCfg().UserFacingDefaultError().error().Message(), "UserFacingDefaultError not set in config");
  EXPECT_EQ(*VontraCfg({{"VT_USER_FACING_DEFAULT_ERROR", ""}}).UserFacingDefaultError(), "");
  EXPECT_EQ(VontraCfg().PluginAppClientSecret().error().Message(), "PluginAppClientSecret not set in config");
  EXPECT_EQ(VontraCfg({{"VT_APP_URL", "x"}}).Get("VT_MISSING"), "");
}

TEST(VontraCfg, NumbersAreStrictDecimals) {
  struct Case {
    std::string value;
    int64_t limit;
  };
  for (const Case& c : {Case{"1024", 1024}, Case{"10MB", 0}, Case{"", 0}, Case{"-5", -5}, Case{" 1", 0}}) {
    EXPECT_EQ(VontraCfg({{"VT_RESPONSE_LIMIT", c.value}}).ResponseLimit(), c.limit) << c.value;
  }
  EXPECT_EQ(VontraCfg().ResponseLimit(), 0);
  EXPECT_EQ(*VontraCfg({{"VT_CONCURRENT_QUERY_COUNT", "4"}}).ConcurrentQueryCount(), 4);
  EXPECT_EQ(VontraCfg({{"VT_CONCURRENT_QUERY_COUNT", "4x"}}).ConcurrentQueryCount().error().Message(),
            "ConcurrentQueryCount cannot be converted to integer");
  EXPECT_EQ(VontraCfg().ConcurrentQueryCount().error().Message(), "ConcurrentQueryCount not set in config");
}

TEST(VontraCfg, SQLStopsAtTheFirstFailure) {
  auto good = VontraCfg(SQLKeys("1000")).SQL();
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->RowLimit, 1000);
  EXPECT_EQ(good->DefaultMaxOpenConns, 10);
  EXPECT_EQ(good->DefaultMaxIdleConns, 5);
  EXPECT_EQ(good->DefaultMaxConnLifetimeSeconds, 60);
  EXPECT_EQ(VontraCfg(SQLKeys("abc")).SQL().error().Message(), "RowLimit in config is not a valid integer");
  auto keys = SQLKeys("1");
  keys["VT_SQL_MAX_IDLE_CONNS_DEFAULT"] = "x";
  keys.erase("VT_SQL_MAX_CONN_LIFETIME_SECONDS_DEFAULT");
  EXPECT_EQ(VontraCfg(keys).SQL().error().Message(),
            "SQLDatasourceMaxIdleConnsDefault config value is not a valid integer");
  EXPECT_EQ(VontraCfg().SQL().error().Message(), "SQLDatasourceMaxOpenConnsDefault not set in config");
}

TEST(VontraCfg, FeatureTogglesSplitWithoutTrimming) {
  auto toggles = VontraCfg({{"VT_INSTANCE_FEATURE_TOGGLES_ENABLE", "a, b"}}).FeatureToggles();
  EXPECT_TRUE(toggles.IsEnabled("a"));
  EXPECT_TRUE(toggles.IsEnabled(" b"));
  EXPECT_FALSE(toggles.IsEnabled("b"));
  EXPECT_FALSE(VontraCfg({{"VT_INSTANCE_FEATURE_TOGGLES_ENABLE", ""}}).FeatureToggles().IsEnabled(""));
}

TEST(VontraCfg, EqualAndDiff) {
  VontraCfg a({{"VT_A", "1"}, {"VT_B", "2"}});
  VontraCfg b({{"VT_A", "1"}, {"VT_B", "3"}});
  VontraCfg c({{"VT_A", "1"}});
  EXPECT_TRUE(a.Equal(VontraCfg(a.Config())));
  EXPECT_FALSE(a.Equal(b));
  EXPECT_EQ(a.Diff(b), std::vector<std::string>{"VT_B"});
  EXPECT_EQ(c.Diff(a), std::vector<std::string>{"VT_B"});
  EXPECT_TRUE(VontraCfg().Equal(VontraCfg()));
  EXPECT_FALSE(VontraCfg().Equal(VontraCfg(VontraCfg::Map{})));
  EXPECT_TRUE(VontraCfg().Diff(VontraCfg()).empty());
  auto all = VontraCfg().Diff(a);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"VT_A", "VT_B"}));
}

TEST(VontraCfg, Proxy) {
  const std::string on = "VT_SECURE_SOCKS_DATASOURCE_PROXY_SERVER_ENABLED";
  const std::string insecure = "VT_SECURE_SOCKS_DATASOURCE_PROXY_ALLOW_INSECURE";
  EXPECT_FALSE(VontraCfg({{on, "TRUE"}}).Proxy()->ClientCfg.has_value());
  auto bad = VontraCfg({{on, "true"}, {insecure, "yes"}}).Proxy();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "parsing VT_SECURE_SOCKS_DATASOURCE_PROXY_ALLOW_INSECURE, value must be a boolean: "
            "parsing \"yes\": invalid syntax");
  ASSERT_NE(bad.error().Unwrap(), nullptr);

  auto good = VontraCfg({{on, "true"},
                         {insecure, "T"},
                         {"VT_SECURE_SOCKS_DATASOURCE_PROXY_ROOT_CA_CERT_VALS", "pem1,pem2"},
                         {"VT_SECURE_SOCKS_DATASOURCE_PROXY_ROOT_CA_CERT", "/a /b"},
                         {"VT_SECURE_SOCKS_DATASOURCE_PROXY_PROXY_ADDRESS", "proxy:1"}})
                  .Proxy();
  ASSERT_TRUE(good.ok());
  const ProxyClientCfg& cfg = *good->ClientCfg;
  EXPECT_TRUE(cfg.AllowInsecure);
  EXPECT_EQ(cfg.RootCAsVals, (std::vector<std::string>{"pem1", "pem2"}));
  EXPECT_EQ(cfg.RootCAs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(cfg.ProxyAddress, "proxy:1");
  auto bare = VontraCfg({{on, "true"}}).Proxy();
  EXPECT_EQ(bare->ClientCfg->RootCAs, std::vector<std::string>{""});
  EXPECT_TRUE(bare->ClientCfg->RootCAsVals.empty());
  EXPECT_FALSE(bare->ClientCfg->AllowInsecure);
}

TEST(VontraCfg, ProxyHashIsTheLastThreeKeyBytes) {
  const std::string key = "VT_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL";
  // Body bytes "abcdefXYZ": the fingerprint is base64("XYZ").
  std::string pem = "-----BEGIN PRIVATE KEY-----\n" + Base64Encode("abcdefXYZ") + "\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(VontraCfg({{key, pem}}).ProxyHash(), "WFla");
  struct Case {
    const char* name;
    std::string value;
  };
  const Case empty_cases[] = {
      {"no key", ""},
      {"not PEM", "hello"},
      {"wrong label",
       "-----BEGIN RSA PRIVATE KEY-----\n" + Base64Encode("abcdef") + "\n-----END RSA PRIVATE KEY-----\n"},
      {"too short", "-----BEGIN PRIVATE KEY-----\n" + Base64Encode("ab") + "\n-----END PRIVATE KEY-----\n"},
      {"bad base64", "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n"},
  };
  for (const Case& c : empty_cases) EXPECT_EQ(VontraCfg({{key, c.value}}).ProxyHash(), "") << c.name;
  EXPECT_EQ(VontraCfg().ProxyHash(), "");
}

TEST(VontraCfg, Context) {
  EXPECT_FALSE(VontraConfigFromContext(Context()).HasConfig());
  Context ctx = WithVontraConfig(Context(), VontraCfg({{"VT_A", "1"}}));
  EXPECT_EQ(VontraConfigFromContext(ctx).Get("VT_A"), "1");
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Decode("YW\nI="), "ab");
  EXPECT_FALSE(Base64Decode("YWI").has_value());
  EXPECT_FALSE(Base64Decode("Y=WI").has_value());
}

}  // namespace
}  // namespace vontra::sdk::config
