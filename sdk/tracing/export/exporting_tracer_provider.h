// The exporting tracer provider: its tracers record spans as the sampler decides and hand the
// sampled ones, when they end, to the span processor. Tracers and provider are shared by all
// threads; a span belongs to its call but tolerates use from several threads.
#pragma once

#include <memory>

#include "sdk/tracing/sampler.h"
#include "sdk/tracing/span_processor.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

// `sampler` decides for every span (wrap it in ParentBased to follow callers); spans go to
// `processor`, whose Shutdown the provider's Shutdown calls. After it, spans are not recorded.
std::shared_ptr<TracerProvider> NewExportingTracerProvider(std::shared_ptr<const Sampler> sampler,
                                                           std::shared_ptr<SpanProcessor> processor);

}  // namespace vontra::sdk::backend::tracing
