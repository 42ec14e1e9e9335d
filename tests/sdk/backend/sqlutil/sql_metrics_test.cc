#include "sdk/backend/sqlutil/sql_metrics.h"

#include <gtest/gtest.h>

#include "sdk/metrics/text_format.h"

namespace vontra::sdk::data::sqlutil {
namespace {

TEST(SQLMetrics, RegisteredEmptyAndOnce) {
  metrics::Registry registry;
  ASSERT_FALSE(RegisterSQLMetrics(registry));
  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  std::vector<std::string> names;
  for (const auto& f : *families) {
    names.push_back(f.name);
    EXPECT_TRUE(f.series.empty()) << f.name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"plugins_plugin_request_duration_seconds", "plugins_sql_large_responses_total",
                                      "plugins_sql_response_cells", "plugins_sql_response_rows"}));
  EXPECT_EQ(metrics::EncodeText(*families), "");
  EXPECT_TRUE(RegisterSQLMetrics(registry));
}

}  // namespace
}  // namespace vontra::sdk::data::sqlutil
