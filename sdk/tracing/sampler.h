// Samplers decide, when a span starts, whether it is recorded and exported. They are shared by all
// calls: ShouldSample may be called from any thread at once. The standard ones live here; the rate
// limiter and the remote sampler have files of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

enum class SamplingDecision { Drop, RecordOnly, RecordAndSample };

struct SamplingResult {
  SamplingDecision decision = SamplingDecision::Drop;
  // The trace state the new span carries; samplers that do not change it pass the parent's on.
  std::string trace_state;
};

struct SamplingParameters {
  const SpanContext& parent;  // invalid for a root span
  const std::array<uint8_t, 16>& trace_id;
  std::string_view name;
  SpanKind kind;
  const SpanAttributes& attributes;
  const std::vector<SpanLink>& links;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual SamplingResult ShouldSample(const SamplingParameters& params) const = 0;
  virtual std::string Description() const = 0;
  // Ends what the sampler does on its own (the remote sampler's fetching), for a provider that
  // shuts down; decisions still work after it. Any thread, once.
  virtual void Shutdown() const {}
};

std::shared_ptr<const Sampler> AlwaysSample();
std::shared_ptr<const Sampler> NeverSample();
// Samples the fraction `ratio` of traces, decided by the low 8 bytes of the trace ID, so that every
// process that sees the trace decides alike and a larger ratio samples a superset.
std::shared_ptr<const Sampler> TraceIDRatioBased(double ratio);
// A span with a parent follows the parent's sampled flag; a root span asks `root`.
std::shared_ptr<const Sampler> ParentBased(std::shared_ptr<const Sampler> root);

}  // namespace vontra::sdk::backend::tracing
