/*
 * Keeps a sampler up to date from a remote strategy. A poller thread fetches the JSON,
 * ParseSamplingStrategy turns it into a sampler, and the result replaces `current_` under the
 * mutex. Decisions copy that shared pointer and run outside the lock, so a replaced sampler lives
 * until its last decision is finished. `stop_` ends both a fetch and the pause between fetches,
 * and Shutdown then joins the thread.
 */
#include "sdk/tracing/export/remote_sampler.h"

#include <simdjson.h>

#include <map>

#include "sdk/httpclient/fetch/fetch.h"
#include "sdk/log/logger.h"
#include "sdk/tracing/export/rate_limiter.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr std::chrono::seconds kFetchTimeout{10};

// Listed operations sample at their own rate; every operation also gets a guaranteed lower bound
// of traces per second. Operations beyond the cap share the default rate without a lower bound.
class PerOperationSampler final : public Sampler {
 public:
  PerOperationSampler(double default_ratio, double lower_bound, std::map<std::string, double, std::less<>> rates)
      : default_(TraceIDRatioBased(default_ratio)), lower_bound_(lower_bound) {
    for (auto& [op, rate] : rates) operations_.emplace(op, Operation{TraceIDRatioBased(rate), LowerBound()});
  }

  SamplingResult ShouldSample(const SamplingParameters& params) const override {
    const Operation* op = Find(params.name);
    if (op == nullptr) return default_->ShouldSample(params);
    SamplingResult r = op->ratio->ShouldSample(params);
    // The lower bound is asked only after the ratio sampler has dropped the span, so spans sampled
    // by ratio use none of its credit.
    if (r.decision == SamplingDecision::Drop && op->lower_bound) r = op->lower_bound->ShouldSample(params);
    return r;
  }
  std::string Description() const override { return "PerOperationSampler{" + default_->Description() + "}"; }

 private:
  struct Operation {
    std::shared_ptr<const Sampler> ratio;
    std::shared_ptr<const Sampler> lower_bound;  // null when there is none
  };

  std::shared_ptr<const Sampler> LowerBound() const {
    // A bound of zero must give no limiter at all: a rateLimiter starts with at least one credit
    // and would let one trace through even at rate 0.
    return lower_bound_ > 0 ? std::make_shared<rateLimiter>(lower_bound_) : nullptr;
  }

  // Adds a name on first sight, with the default ratio and a lower bound of its own. Listed and
  // discovered names share the cap of 256, so with a full map a further new name yields null. The
  // lock covers only the map; the caller uses the returned entry without it.
  const Operation* Find(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = operations_.find(name);
    if (it == operations_.end()) {
      if (operations_.size() >= kMaxSampledOperations) return nullptr;
      it = operations_.emplace(std::string(name), Operation{default_, LowerBound()}).first;
    }
    return &it->second;  // map nodes never move, and entries are never removed
  }

  std::shared_ptr<const Sampler> default_;
  double lower_bound_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Operation, std::less<>> operations_;
};

// A missing key, a value that is not a number, or an `obj` that is not an object all end in the
// fallback, since simdjson passes the first error along the chain. A rate written as the string
// "0.5" therefore gives the fallback.
double NumberOr(simdjson::dom::element obj, std::string_view key, double fallback) {
  double v = 0;
  if (obj[key].get_double().get(v) == simdjson::SUCCESS) return v;
  int64_t i = 0;
  if (obj[key].get_int64().get(i) == simdjson::SUCCESS) return double(i);
  return fallback;
}

}  // namespace

errors::Result<std::shared_ptr<const Sampler>> ParseSamplingStrategy(std::string_view json) {
  // Elements and string views read below point into storage owned by the parser, so whatever the
  // sampler keeps is copied out before returning.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto code = parser.parse(json.data(), json.size()).get(doc); code != simdjson::SUCCESS) {
    return errors::Errorf("cannot parse sampling strategy: {}", simdjson::error_message(code));
  }
  simdjson::dom::object top;
  if (doc.get_object().get(top) != simdjson::SUCCESS) return errors::New("sampling strategy is not an object");

  simdjson::dom::element ops;
  // Checked first, so it wins over the other strategies in the same answer. An object without a
  // usable list still gives a per-operation sampler, with just the defaults.
  if (doc["operationSampling"].get(ops) == simdjson::SUCCESS && ops.is_object()) {
    std::map<std::string, double, std::less<>> rates;
    simdjson::dom::array list;
    if (ops["perOperationStrategies"].get_array().get(list) == simdjson::SUCCESS) {
      for (simdjson::dom::element entry : list) {
        std::string_view name;
        if (entry["operation"].get_string().get(name) != simdjson::SUCCESS) continue;
        if (rates.size() >= kMaxSampledOperations) break;
        simdjson::dom::element prob;
        double rate = 0;
        if (entry["probabilisticSampling"].get(prob) == simdjson::SUCCESS) rate = NumberOr(prob, "samplingRate", 0);
        // The first entry for a name wins, as emplace ignores repeats. An entry without a rate
        // gets 0, which leaves that operation with only its lower bound.
        rates.emplace(std::string(name), rate);
      }
    }
    return std::shared_ptr<const Sampler>(
        std::make_shared<PerOperationSampler>(NumberOr(ops, "defaultSamplingProbability", 0),
                                              NumberOr(ops, "defaultLowerBoundTracesPerSecond", 0), std::move(rates)));
  }
  simdjson::dom::element prob;
  if (doc["probabilisticSampling"].get(prob) == simdjson::SUCCESS && prob.is_object()) {
    return TraceIDRatioBased(NumberOr(prob, "samplingRate", 0));
  }
  simdjson::dom::element rate;
  if (doc["rateLimitingSampling"].get(rate) == simdjson::SUCCESS && rate.is_object()) {
    return std::shared_ptr<const Sampler>(std::make_shared<rateLimiter>(NumberOr(rate, "maxTracesPerSecond", 0)));
  }
  return errors::New("sampling strategy names no strategy");
}

errors::Result<std::string> FetchSamplingStrategy(const std::string& url, const std::string& service,
                                                  const std::atomic<bool>& stop) {
  namespace fetch = httpclient::fetch;
  auto parsed = fetch::ParseUrl(url);
  if (!parsed.ok()) return errors::Errorf("invalid sampling server URL: {}", parsed.error());
  fetch::Request request;
  request.url = std::move(*parsed);
  // Encoded so that a character such as "&" in the service name cannot start another parameter.
  const std::string param = "service=" + fetch::PercentEncode(service);
  // Keeps a query already in the URL: "env=dev" with service "api" becomes "env=dev&service=api".
  request.url.query = request.url.query.empty() ? param : request.url.query + "&" + param;
  request.deadline = std::chrono::steady_clock::now() + kFetchTimeout;
  // An empty error means carry on. The flag is captured by reference, so it has to outlive the
  // fetch.
  request.cancelled = [&stop] { return stop.load() ? errors::New("the sampler is stopping") : errors::Error(); };
  request.max_body_bytes = kMaxStrategyBytes;
  auto answer = fetch::Fetch(request);
  if (!answer.ok()) {
    const auto* failure = errors::As<fetch::FetchError>(answer.error());
    // An oversized body gets its own message that names the limit of 1,048,576 bytes.
    if (failure != nullptr && failure->too_long()) {
      return errors::Errorf("sampling strategy larger than {} bytes", kMaxStrategyBytes);
    }
    return errors::Errorf("cannot fetch sampling strategy: {}", answer.error());
  }
  if (answer->status >= 400) return errors::Errorf("sampling server answered status {}", answer->status);
  return std::move(answer->body);
}

JaegerRemoteSampler::JaegerRemoteSampler(double initial_ratio, FetchFunc fetch, std::chrono::milliseconds interval)
    : fetch_(std::move(fetch)), interval_(interval), current_(TraceIDRatioBased(initial_ratio)) {
  // Started in the constructor body, when every member that Poll uses is already initialised.
  // Until the first good strategy arrives, decisions come from the initial ratio.
  poller_ = std::thread([this] { Poll(); });
}

// The thread uses this object's members and must be joined before they go; destroying a joinable
// std::thread would also terminate the process.
JaegerRemoteSampler::~JaegerRemoteSampler() { Shutdown(); }

void JaegerRemoteSampler::Shutdown() const {
  {
    // The flag is atomic, yet it is set under the lock. Otherwise the poller could test it, find
    // it false and begin waiting just after the notification, and so sleep out a whole interval.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  // A thread can be joined only once, so repeated calls, including the one from the destructor,
  // pass through here. Concurrent callers wait until the join is done.
  std::call_once(joined_, [this] { poller_.join(); });
}

void JaegerRemoteSampler::Poll() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    // Fetching and parsing run without the lock, so neither decisions nor Shutdown wait for the
    // network.
    lock.unlock();
    auto body = fetch_(stop_);
    errors::Result<std::shared_ptr<const Sampler>> next =
        body.ok() ? ParseSamplingStrategy(*body) : errors::Result<std::shared_ptr<const Sampler>>(body.error());
    lock.lock();
    if (next.ok()) {
      current_ = std::move(*next);
    } else if (!stop_) {
      log::DefaultLogger()->Warn("Failed to update sampling strategy, keeping the current one", "error", next.error());
    }
    // The interval counts from the end of a fetch, not its start. The predicate ignores spurious
    // wake-ups and returns at once if stopping began during the fetch.
    wake_.wait_for(lock, interval_, [this] { return stop_.load(); });
  }
}

std::shared_ptr<const Sampler> JaegerRemoteSampler::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

SamplingResult JaegerRemoteSampler::ShouldSample(const SamplingParameters& params) const {
  return Current()->ShouldSample(params);
}

std::string JaegerRemoteSampler::Description() const { return "JaegerRemoteSampler{" + Current()->Description() + "}"; }

std::shared_ptr<const Sampler> NewJaegerRemoteSampler(std::string url, std::string service, double param) {
  return std::make_shared<JaegerRemoteSampler>(
      param, [url = std::move(url), service = std::move(service)](const std::atomic<bool>& stop) {
        return FetchSamplingStrategy(url, service, stop);
      });
}

}  // namespace vontra::sdk::backend::tracing
