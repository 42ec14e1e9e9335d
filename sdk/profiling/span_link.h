// Span-profile linking: a tracer provider that wraps another so that the CPU samples taken while
// a span runs carry its identity as profiler labels ("span_id", "span_name", and "trace_id" on the
// local root), and the local root span carries the attribute "sarvik.profile.id". Labels go to the
// thread that starts the span and are restored when the span ends. Shared by all threads, like
// the provider it wraps.
#pragma once

#include <memory>

#include "sdk/tracing/tracer.h"

namespace vontra::sdk::profiling {

inline constexpr char kProfileIDAttribute[] = "sarvik.profile.id";

enum class SpanLinkScope { Off = 0, LocalRoot = 1, EverySpan = 2 };

struct SpanLinkSettings {
  SpanLinkScope span_name = SpanLinkScope::LocalRoot;
  SpanLinkScope span_id = SpanLinkScope::LocalRoot;
};

// The provider whose tracers link each span they start; everything else goes to `wrapped`.
std::shared_ptr<backend::tracing::TracerProvider> NewSpanLinkingTracerProvider(
    std::shared_ptr<backend::tracing::TracerProvider> wrapped, SpanLinkSettings settings = {});

}  // namespace vontra::sdk::profiling
