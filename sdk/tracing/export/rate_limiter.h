// rateLimiter: samples at most `rps` root spans per second with a credit balance refilled by the
// time elapsed, so that a burst up to one second's worth passes at once. Decisions are serialised
// by its own lock; any thread may ask.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/tracing/sampler.h"

namespace vontra::sdk::backend::tracing {

class rateLimiter final : public Sampler {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using NowFunc = std::function<TimePoint()>;

  // `now` is the clock; tests replace it.
  explicit rateLimiter(
      double rps, NowFunc now = [] { return std::chrono::steady_clock::now(); });

  SamplingResult ShouldSample(const SamplingParameters& params) const override;
  std::string Description() const override { return description_; }

 private:
  mutable std::mutex mu_;
  std::string description_;
  double rps_;
  mutable double balance_;
  double maxBalance_;
  mutable TimePoint lastTick_;
  NowFunc now_;
};

}  // namespace vontra::sdk::backend::tracing
