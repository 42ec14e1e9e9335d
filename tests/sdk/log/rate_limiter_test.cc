#include "sdk/log/rate_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace vontra::sdk::backend::log {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

TEST(RateLimiter, WritesABurstPerWindowAndCarriesTheDroppedCountToTheNextLine) {
  RateLimiter limiter(2, 10s);
  const Clock::time_point t0{};
  struct Step {
    const char* source;
    Clock::duration at;
    std::optional<std::uint64_t> expected;
  };
  const Step steps[] = {
      {"a", 0s, 0},  {"a", 1s, 0},  {"a", 2s, std::nullopt},  {"a", 9s, std::nullopt},
      {"b", 9s, 0},  // another source has a window of its own
      {"a", 10s, 2}, {"a", 11s, 0}, {"a", 12s, std::nullopt}, {"a", 30s, 1},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(limiter.Admit(step.source, t0 + step.at), step.expected)
        << step.source << " at " << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << " s";
  }
}

// Endless distinct sources (a message that names its own line, say) share one window past a point.
TEST(RateLimiter, ManySourcesStayBounded) {
  RateLimiter limiter(1, 10s);
  const Clock::time_point t0{};
  int written = 0;
  for (int i = 0; i < 10000; ++i) written += limiter.Admit("source " + std::to_string(i), t0).has_value();
  EXPECT_LE(written, 100);
  EXPECT_GE(written, 64);
}

}  // namespace
}  // namespace vontra::sdk::backend::log
