/*
 * Spends one credit per sampled span and looks at the clock only when less than one credit is
 * left.
 */
#include "sdk/tracing/export/rate_limiter.h"

#include <algorithm>
#include <charconv>

namespace vontra::sdk::backend::tracing {
namespace {

std::string Shortest(double v) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

}  // namespace

// The cap is at least 1 because a sample costs a whole credit: at 0.5 per second a lower cap would
// never allow one. `now` is called before it is moved from, as lastTick_ is declared before now_.
rateLimiter::rateLimiter(double rps, NowFunc now)
    : description_("RateLimitingSampler{" + Shortest(rps) + "}"),
      rps_(rps),
      balance_(std::max(rps, 1.0)),
      maxBalance_(std::max(rps, 1.0)),
      lastTick_(now()),
      now_(std::move(now)) {}

SamplingResult rateLimiter::ShouldSample(const SamplingParameters& params) const {
  std::lock_guard lock(mu_);
  bool sample = false;
  if (balance_ >= 1) {
    sample = true;
  } else {
    const TimePoint now = now_();
    const double elapsed = std::chrono::duration<double>(now - lastTick_).count();
    // Fractions are kept: at 2 per second, an empty balance holds 0.5 after 0.25 s and drops, then
    // reaches 1 after another 0.25 s and samples.
    balance_ = std::min(maxBalance_, balance_ + elapsed * rps_);
    lastTick_ = now;
    sample = balance_ >= 1;
  }
  if (sample) balance_ -= 1;
  return {sample ? SamplingDecision::RecordAndSample : SamplingDecision::Drop, params.parent.trace_state};
}

}  // namespace vontra::sdk::backend::tracing
