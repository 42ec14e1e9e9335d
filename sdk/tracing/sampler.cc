/*
 * Implements the fixed, ratio and parent-based samplers behind the factory functions at the end.
 * Each decision goes through Decide, directly or through the root sampler's own ShouldSample. The
 * objects do not change after construction, so these samplers need no lock.
 */
#include "sdk/tracing/sampler.h"

#include <charconv>
#include <cmath>

namespace vontra::sdk::backend::tracing {
namespace {

// Passes the parent's trace state on even for a dropped span, so it is not lost to calls made
// further down.
SamplingResult Decide(bool sample, const SamplingParameters& params) {
  return {sample ? SamplingDecision::RecordAndSample : SamplingDecision::Drop, params.parent.trace_state};
}

class FixedSampler final : public Sampler {
 public:
  explicit FixedSampler(bool sample) : sample_(sample) {}
  SamplingResult ShouldSample(const SamplingParameters& params) const override { return Decide(sample_, params); }
  std::string Description() const override { return sample_ ? "AlwaysOnSampler" : "AlwaysOffSampler"; }

 private:
  bool sample_;
};

class RatioSampler final : public Sampler {
 public:
  explicit RatioSampler(double ratio) : ratio_(ratio) {
    // Bytes 8..15 of the trace ID hold its random part in every current ID format.
    if (ratio >= 1) {
      // One above the largest 63-bit value, so every ID passes the comparison in ShouldSample.
      bound_ = uint64_t(1) << 63;
    } else if (ratio > 0) {
      // Scales the ratio to 63 bits: 0.5 gives 2^62. A ratio of 0 or less, or NaN, leaves the
      // bound at 0, which samples nothing.
      bound_ = uint64_t(std::floor(ratio * 9223372036854775808.0));
    }
  }
  SamplingResult ShouldSample(const SamplingParameters& params) const override {
    uint64_t low = 0;
    for (size_t i = 8; i < 16; ++i) low = low << 8 | params.trace_id[i];
    // Dropping the lowest bit gives a 63-bit number to match the bound. At ratio 0.5, low bytes
    // starting 0x40 become 0x20... and are sampled; those starting 0x80 become at least 2^62 and
    // are dropped.
    return Decide((low >> 1) < bound_, params);
  }
  std::string Description() const override {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, ratio_).ptr;
    return "TraceIdRatioBased{" + std::string(buf, end) + "}";
  }

 private:
  double ratio_;
  uint64_t bound_ = 0;
};

class ParentBasedSampler final : public Sampler {
 public:
  explicit ParentBasedSampler(std::shared_ptr<const Sampler> root) : root_(std::move(root)) {}
  SamplingResult ShouldSample(const SamplingParameters& params) const override {
    // A parent with either ID all zero counts as none. Local and remote parents are treated alike.
    if (!params.parent.IsValid()) return root_->ShouldSample(params);
    return Decide(params.parent.IsSampled(), params);
  }
  std::string Description() const override {
    return "ParentBased{root:" + root_->Description() +
           ",remoteParentSampled:AlwaysOnSampler,remoteParentNotSampled:AlwaysOffSampler,"
           "localParentSampled:AlwaysOnSampler,localParentNotSampled:AlwaysOffSampler}";
  }
  // Must be forwarded, since the provider is handed this wrapper and not the root sampler that may
  // have work to end.
  void Shutdown() const override { root_->Shutdown(); }

 private:
  std::shared_ptr<const Sampler> root_;
};

}  // namespace

std::shared_ptr<const Sampler> AlwaysSample() { return std::make_shared<FixedSampler>(true); }
std::shared_ptr<const Sampler> NeverSample() { return std::make_shared<FixedSampler>(false); }
std::shared_ptr<const Sampler> TraceIDRatioBased(double ratio) { return std::make_shared<RatioSampler>(ratio); }
std::shared_ptr<const Sampler> ParentBased(std::shared_ptr<const Sampler> root) {
  return std::make_shared<ParentBasedSampler>(std::move(root));
}

}  // namespace vontra::sdk::backend::tracing
