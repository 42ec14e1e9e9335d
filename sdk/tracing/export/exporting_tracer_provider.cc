/*
 * Creates spans, records what callers put on them and passes the sampled ones to the span
 * processor when they end. The provider, its tracers and their recording spans share one block
 * with the sampler, the processor and the shut-down flag, so a tracer or span may outlive the
 * provider. Start asks the sampler and returns either a recording span or one that records
 * nothing; End moves the collected data out to the processor. Shutdown sets the flag first, which
 * stops sampling and hand-over, and then shuts the processor down.
 */
#include "sdk/tracing/export/exporting_tracer_provider.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "sdk/tracing/export/random_ids.h"
#include "sdk/tracing/span_data.h"

namespace vontra::sdk::backend::tracing {
namespace {

uint64_t NowUnixNano() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A known key is overwritten even at the limit; only a new key can be dropped and counted. With a
// limit of 2 and "a" and "b" present, "a" is updated while "c" raises the count to 1. The caller
// must hold the lock if the list is already shared.
void PutAttribute(SpanAttributes& attributes, uint32_t& dropped, size_t limit, std::string key, AttributeValue value) {
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  if (attributes.size() >= limit) {
    ++dropped;
    return;
  }
  attributes.emplace_back(std::move(key), std::move(value));
}

struct Shared {
  std::shared_ptr<const Sampler> sampler;
  std::shared_ptr<SpanProcessor> processor;
  std::atomic<bool> shut_down{false};
};

class RecordingSpan final : public Span {
 public:
  RecordingSpan(std::shared_ptr<Shared> shared, SpanData data) : shared_(std::move(shared)), data_(std::move(data)) {}

  SpanContext GetSpanContext() const override { return data_.context; }
  bool IsRecording() const override {
    std::lock_guard lock(mu_);
    return !ended_;
  }
  void SetAttribute(std::string key, AttributeValue value) override {
    std::lock_guard lock(mu_);
    if (!ended_)
      PutAttribute(data_.attributes, data_.dropped_attributes, kMaxSpanAttributes, std::move(key), std::move(value));
  }
  void SetStatusError(std::string description) override {
    std::lock_guard lock(mu_);
    if (ended_ || data_.status == StatusCode::Ok) return;  // Ok is final
    data_.status = StatusCode::Error;
    data_.status_message = std::move(description);
  }
  // Takes no lock itself: AddEvent locks the same mutex, which is not recursive.
  void RecordError(const errors::Error& err) override {
    AddEvent("exception", {{"exception.type", std::string("error")}, {"exception.message", err.Message()}});
  }
  void AddEvent(std::string name, SpanAttributes attributes) override {
    std::lock_guard lock(mu_);
    if (ended_) return;
    if (data_.events.size() >= kMaxSpanEvents) {
      ++data_.dropped_events;
      return;
    }
    // The event counts its own dropped attributes, apart from those of the span.
    SpanEvent event{NowUnixNano(), std::move(name), {}, 0};
    for (auto& [k, v] : attributes) {
      PutAttribute(event.attributes, event.dropped_attributes, kMaxEventAttributes, std::move(k), std::move(v));
    }
    data_.events.push_back(std::move(event));
  }
  void End() override {
    SpanData done;
    {
      std::lock_guard lock(mu_);
      // Only the first End gets past this, so a span reaches the processor at most once.
      if (ended_) return;
      ended_ = true;
      data_.end_unix_nano = NowUnixNano();
      done = std::move(data_);
      data_.context = done.context;  // GetSpanContext stays right after End
    }
    // Outside the lock, so the processor never runs while the span's mutex is held. A span
    // recorded but not sampled ends here without being exported.
    if (done.context.IsSampled() && !shared_->shut_down.load()) shared_->processor->OnEnd(std::move(done));
  }

 private:
  std::shared_ptr<Shared> shared_;
  mutable std::mutex mu_;
  // Moved out by End, so every method that changes it must check ended_ under the lock first.
  SpanData data_;
  bool ended_ = false;
};

class ExportingTracer final : public Tracer {
 public:
  ExportingTracer(std::shared_ptr<Shared> shared, std::string scope)
      : shared_(std::move(shared)), scope_(std::move(scope)) {}

  std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name, SpanAttributes attributes,
                                                  StartOptions options) const override {
    const SpanContext parent = SpanContextFromContext(ctx);
    SpanContext sc;
    // A valid parent's trace is continued; otherwise this span is the root of a new one.
    sc.trace_id = parent.IsValid() ? parent.trace_id : NewTraceID();
    sc.span_id = NewSpanID();
    // After shut-down the sampler is not asked, yet the context still gets a span with the
    // parent's trace ID and state, so the trace is passed on.
    if (shared_->shut_down.load()) {
      sc.trace_state = parent.trace_state;
      return {WithSpanContext(ctx, sc), NewNonRecordingSpan(sc)};
    }
    // Must come before the loops below, which move the attributes and links away.
    const SamplingResult decision =
        shared_->sampler->ShouldSample({parent, sc.trace_id, name, options.kind, attributes, options.links});
    sc.trace_state = decision.trace_state;
    // Only RecordAndSample sets the sampled bit, which End checks later and which travels with the
    // context. A decision that is neither this nor Drop yields a span that records with flags 0.
    sc.flags = decision.decision == SamplingDecision::RecordAndSample ? 0x01 : 0x00;
    if (decision.decision == SamplingDecision::Drop) return {WithSpanContext(ctx, sc), NewNonRecordingSpan(sc)};

    SpanData data;
    data.context = sc;
    data.parent = parent;
    data.scope = scope_;
    data.name = std::string(name);
    data.kind = options.kind;
    data.start_unix_nano = NowUnixNano();
    // Added one at a time so that repeated keys merge, the last value winning, and the limit holds
    // from the start.
    for (auto& [k, v] : attributes) {
      PutAttribute(data.attributes, data.dropped_attributes, kMaxSpanAttributes, std::move(k), std::move(v));
    }
    for (auto& link : options.links) {
      // The first kMaxSpanLinks links are kept and later ones just counted.
      if (data.links.size() >= kMaxSpanLinks) {
        ++data.dropped_links;
        continue;
      }
      data.links.push_back(std::move(link));
    }
    return {WithSpanContext(ctx, sc), std::make_shared<RecordingSpan>(shared_, std::move(data))};
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string scope_;
};

class ExportingTracerProvider final : public TracerProvider {
 public:
  ExportingTracerProvider(std::shared_ptr<const Sampler> sampler, std::shared_ptr<SpanProcessor> processor)
      : shared_(std::make_shared<Shared>()) {
    shared_->sampler = std::move(sampler);
    shared_->processor = std::move(processor);
  }

  std::shared_ptr<const Tracer> GetTracer(std::string_view name) const override {
    return std::make_shared<ExportingTracer>(shared_, std::string(name));
  }

  errors::Error Shutdown(const Context& ctx) override {
    // A second caller waits here until the first shut-down has finished, then gets the error.
    std::lock_guard lock(mu_);
    if (shared_->shut_down.exchange(true)) return errors::New("tracer provider already shut down");
    // The error is held back so that the sampler is shut down even when the processor fails.
    errors::Error err = shared_->processor->Shutdown(ctx);
    shared_->sampler->Shutdown();  // no span is sampled any more
    return err;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<TracerProvider> NewExportingTracerProvider(std::shared_ptr<const Sampler> sampler,
                                                           std::shared_ptr<SpanProcessor> processor) {
  return std::make_shared<ExportingTracerProvider>(std::move(sampler), std::move(processor));
}

}  // namespace vontra::sdk::backend::tracing
