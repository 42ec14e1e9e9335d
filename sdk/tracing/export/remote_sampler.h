// The Jaeger remote sampler: asks a sampling service for the strategy of this service and samples
// by it. It starts with a ratio sampler, re-fetches the strategy periodically on its own thread
// (joined at Shutdown, or when the sampler goes) and keeps the last good strategy when a fetch
// fails. Any thread may ask for decisions while the strategy changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/errors/result.h"
#include "sdk/tracing/sampler.h"

namespace vontra::sdk::backend::tracing {

// Bounds of what a sampling service may send.
inline constexpr size_t kMaxStrategyBytes = 1 << 20;
inline constexpr size_t kMaxSampledOperations = 256;

// The sampler of one strategy response (the JSON form of SamplingStrategyResponse): per-operation
// when it has operation strategies, else probabilistic, else rate limiting.
errors::Result<std::shared_ptr<const Sampler>> ParseSamplingStrategy(std::string_view json);

// GETs `url` with the query parameter "service"; the body on a status below 400.
errors::Result<std::string> FetchSamplingStrategy(const std::string& url, const std::string& service,
                                                  const std::atomic<bool>& stop);

class JaegerRemoteSampler final : public Sampler {
 public:
  using FetchFunc = std::function<errors::Result<std::string>(const std::atomic<bool>& stop)>;
  static constexpr std::chrono::minutes kPollInterval{1};

  // Fetches with `fetch` at once and then every `interval`.
  JaegerRemoteSampler(double initial_ratio, FetchFunc fetch, std::chrono::milliseconds interval = kPollInterval);
  ~JaegerRemoteSampler() override;
  JaegerRemoteSampler(const JaegerRemoteSampler&) = delete;
  JaegerRemoteSampler& operator=(const JaegerRemoteSampler&) = delete;

  SamplingResult ShouldSample(const SamplingParameters& params) const override;
  std::string Description() const override;
  // Stops fetching: a fetch under way is cancelled, and the thread is joined.
  void Shutdown() const override;

 private:
  void Poll();
  std::shared_ptr<const Sampler> Current() const;

  FetchFunc fetch_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  mutable std::condition_variable wake_;
  std::shared_ptr<const Sampler> current_;
  mutable std::atomic<bool> stop_{false};
  mutable std::once_flag joined_;
  mutable std::thread poller_;
};

// The remote sampler for `service` at `url`, starting from the ratio sampler of `param`.
std::shared_ptr<const Sampler> NewJaegerRemoteSampler(std::string url, std::string service, double param);

}  // namespace vontra::sdk::backend::tracing
