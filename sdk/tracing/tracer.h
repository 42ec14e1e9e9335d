// The tracing interfaces that the rest of the plugin uses: spans, tracers and tracer providers,
// the process-wide provider and default tracer, and the form that records nothing. An exporting
// provider plugs in behind the same interfaces. Spans belong to the call that started them;
// tracers and providers are shared by all threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/errors/error.h"
#include "sdk/tracing/span_context.h"

namespace vontra::sdk::backend::tracing {

using AttributeValue = std::variant<std::string, int64_t, double, bool>;
using SpanAttributes = std::vector<std::pair<std::string, AttributeValue>>;

// The role of a span in its trace; the numbers are those of the OTLP wire format.
enum class SpanKind : int { Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };

// A reference from a span to another span, of this trace or another.
struct SpanLink {
  SpanContext context;
  SpanAttributes attributes;
};

struct StartOptions {
  SpanKind kind = SpanKind::Internal;
  std::vector<SpanLink> links;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual SpanContext GetSpanContext() const = 0;
  // False for spans that are not recorded: setting attributes on them does nothing.
  virtual bool IsRecording() const = 0;
  virtual void SetAttribute(std::string key, AttributeValue value) = 0;
  // Marks the span failed with `description`.
  virtual void SetStatusError(std::string description) = 0;
  // Adds the error as a span event.
  virtual void RecordError(const errors::Error& err) = 0;
  virtual void AddEvent(std::string name, SpanAttributes attributes = {}) = 0;
  virtual void End() = 0;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // Starts a child of the span in `ctx`; the returned context carries the new span.
  virtual std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name,
                                                          SpanAttributes attributes = {},
                                                          StartOptions options = {}) const = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<const Tracer> GetTracer(std::string_view name) const = 0;
  // Flushes and stops exporting; waits no longer than the context's deadline.
  virtual errors::Error Shutdown(const Context& ctx) = 0;
};

// A span that records nothing and carries `sc`; what a tracer hands out for a dropped span.
std::shared_ptr<Span> NewNonRecordingSpan(SpanContext sc);

// A provider whose spans are not recorded. A span started from a context that carries a span
// context keeps it, so the trace ID of an incoming call still reaches the log lines.
std::shared_ptr<TracerProvider> NewNoopTracerProvider();

// The process-wide provider: the no-op one until start-up installs another.
void SetTracerProvider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> GetTracerProvider();

// The tracer the middleware chain uses: the provider's tracer, and every span it starts carries
// "tenant_id" when the call has a tenant.
std::shared_ptr<const Tracer> DefaultTracer();
// Replaces the default tracer (start-up, when tracing is on).
void SetDefaultTracer(std::shared_ptr<const Tracer> tracer);
// Wraps `tracer` so that its spans carry the call's tenant ID.
std::shared_ptr<const Tracer> NewContextualTracer(std::shared_ptr<const Tracer> tracer);

// Marks `span` failed with the error's message, records the error on it and returns the error.
errors::Error Error(Span& span, const errors::Error& err);

}  // namespace vontra::sdk::backend::tracing
