/*
 * Supplies spans that record nothing, a wrapper that tags spans with the call's tenant, and the
 * process-wide provider and default tracer, both guarded by one mutex. Until a provider is
 * installed, tracing runs on the no-op one. The default tracer is built from whichever provider is
 * current at its first use and then kept, so installing a provider afterwards does not change it;
 * SetDefaultTracer does.
 */
#include "sdk/tracing/tracer.h"

#include <mutex>

#include "sdk/tenant/tenant.h"

namespace vontra::sdk::backend::tracing {
namespace {

class NonRecordingSpan final : public Span {
 public:
  explicit NonRecordingSpan(SpanContext sc) : sc_(std::move(sc)) {}
  SpanContext GetSpanContext() const override { return sc_; }
  bool IsRecording() const override { return false; }
  void SetAttribute(std::string, AttributeValue) override {}
  void SetStatusError(std::string) override {}
  void RecordError(const errors::Error&) override {}
  void AddEvent(std::string, SpanAttributes) override {}
  void End() override {}

 private:
  SpanContext sc_;
};

class NoopTracer final : public Tracer {
 public:
  std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view, SpanAttributes,
                                                  StartOptions) const override {
    // The context goes back unchanged: the new span reuses the span context already in it, so
    // nested starts keep the same IDs.
    return {ctx, NewNonRecordingSpan(SpanContextFromContext(ctx))};
  }
};

class NoopTracerProvider final : public TracerProvider {
 public:
  std::shared_ptr<const Tracer> GetTracer(std::string_view) const override { return tracer_; }
  errors::Error Shutdown(const Context&) override { return errors::Error(); }

 private:
  std::shared_ptr<const Tracer> tracer_ = std::make_shared<NoopTracer>();
};

class ContextualTracer final : public Tracer {
 public:
  explicit ContextualTracer(std::shared_ptr<const Tracer> tracer) : tracer_(std::move(tracer)) {}
  std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name, SpanAttributes attributes,
                                                  StartOptions options) const override {
    auto started = tracer_->Start(ctx, name, std::move(attributes), std::move(options));
    // Read from the context Start returned; the tenant is added once the span exists, so the
    // wrapped tracer's Start does not see it among the attributes.
    if (std::string tenant = tenant::IDFromContext(started.first); !tenant.empty()) {
      started.second->SetAttribute("tenant_id", std::move(tenant));
    }
    return started;
  }

 private:
  std::shared_ptr<const Tracer> tracer_;
};

struct Globals {
  std::mutex mu;
  std::shared_ptr<TracerProvider> provider = NewNoopTracerProvider();
  // Null until DefaultTracer first needs it; setting it back to null makes the next call rebuild
  // it from the current provider.
  std::shared_ptr<const Tracer> default_tracer;
};

Globals& G() {
  static Globals* globals = new Globals();  // outlives every thread that may still trace
  return *globals;
}

}  // namespace

std::shared_ptr<Span> NewNonRecordingSpan(SpanContext sc) { return std::make_shared<NonRecordingSpan>(std::move(sc)); }

std::shared_ptr<TracerProvider> NewNoopTracerProvider() { return std::make_shared<NoopTracerProvider>(); }

void SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  std::lock_guard lock(G().mu);
  // Only drops this reference to the previous provider; its Shutdown is not called here.
  G().provider = std::move(provider);
}

std::shared_ptr<TracerProvider> GetTracerProvider() {
  std::lock_guard lock(G().mu);
  return G().provider;
}

std::shared_ptr<const Tracer> DefaultTracer() {
  std::lock_guard lock(G().mu);
  // GetTracer runs with the mutex held, and the mutex is not recursive, so a provider must not
  // call these global accessors from it.
  if (!G().default_tracer) G().default_tracer = NewContextualTracer(G().provider->GetTracer(""));
  return G().default_tracer;
}

void SetDefaultTracer(std::shared_ptr<const Tracer> tracer) {
  std::lock_guard lock(G().mu);
  G().default_tracer = std::move(tracer);
}

std::shared_ptr<const Tracer> NewContextualTracer(std::shared_ptr<const Tracer> tracer) {
  return std::make_shared<ContextualTracer>(std::move(tracer));
}

// Returns a copy so that a caller can report and return in one statement; the span stays open and
// still needs End.
errors::Error Error(Span& span, const errors::Error& err) {
  span.SetStatusError(err.Message());
  span.RecordError(err);
  return err;
}

}  // namespace vontra::sdk::backend::tracing
