/*
 * Checks that a comma-separated list enables exactly the names between its commas, spaces
 * included.
 */
#include "sdk/featuretoggles/feature_toggles.h"

#include <gtest/gtest.h>

namespace vontra::sdk::featuretoggles {
namespace {

TEST(FeatureToggles, CommaListWithoutTrimming) {
  FeatureToggles toggles("a, b,,c");
  EXPECT_TRUE(toggles.IsEnabled("a"));
  EXPECT_TRUE(toggles.IsEnabled(" b"));
  EXPECT_TRUE(toggles.IsEnabled("c"));
  // The double comma leaves an empty name, whereas an empty list holds none.
  EXPECT_TRUE(toggles.IsEnabled(""));
  EXPECT_FALSE(toggles.IsEnabled("b"));
  EXPECT_FALSE(FeatureToggles("").IsEnabled(""));
}

}  // namespace
}  // namespace vontra::sdk::featuretoggles
