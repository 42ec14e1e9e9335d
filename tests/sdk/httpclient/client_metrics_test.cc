/*
 * Registers the client metrics in a fresh registry and checks that their families are there
 * without any series, so the text output stays empty.
 */
#include "sdk/httpclient/client_metrics.h"

#include <gtest/gtest.h>

#include "sdk/metrics/text_format.h"

namespace vontra::sdk::backend::httpclient {
namespace {

TEST(ClientMetrics, RegisteredEmptyAndOnce) {
  metrics::Registry registry;
  ASSERT_FALSE(RegisterClientMetrics(registry));
  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  ASSERT_EQ(families->size(), 5u);
  for (const auto& f : *families) EXPECT_TRUE(f.series.empty()) << f.name;
  const auto& bytes = (*families)[4];
  EXPECT_EQ(bytes.name, "plugins_datasource_response_size_bytes");
  // 27 bounds from 128 to 128 * 2^26 fit 26 doublings; only the count and both ends are checked.
  ASSERT_EQ(bytes.bounds.size(), 27u);
  EXPECT_EQ(bytes.bounds.front(), 128);
  EXPECT_EQ(bytes.bounds.back(), 128.0 * (1 << 26));
  EXPECT_EQ(metrics::EncodeText(*families), "");
  EXPECT_TRUE(RegisterClientMetrics(registry));
}

}  // namespace
}  // namespace vontra::sdk::backend::httpclient
