/*
 * Checks how ChoosePollingEngine treats the environment variable that kPollStrategyVariable names:
 * a value set beforehand is kept, and an unset variable becomes "poll".
 */
#include "sdk/backend/datasource/polling_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vontra::sdk::backend::datasource {
namespace {

TEST(ChoosePollingEngine, AsksForPollUnlessTheEnvironmentNamesAnEngine) {
  struct Case {
    // nullopt stands for a variable that is not set at all, which is a different start from an
    // empty string.
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {{std::nullopt, "poll"}, {"epoll1", "epoll1"}, {"poll", "poll"}};
  for (const Case& c : cases) {
    if (c.before) {
      ::setenv(kPollStrategyVariable, c.before->c_str(), 1);
    } else {
      ::unsetenv(kPollStrategyVariable);
    }
    ChoosePollingEngine();
    const char* chosen = std::getenv(kPollStrategyVariable);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen, c.after) << "set before: " << c.before.value_or("(nothing)");
  }
  ::unsetenv(kPollStrategyVariable);
}

}  // namespace
}  // namespace vontra::sdk::backend::datasource
