// Tracing set-up at start-up and shut-down at the end of serving: the provider, sampler and
// propagator chosen by the host's settings, installed process-wide. Called from the start-up
// thread, before serving and after it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"
#include "sdk/tracing/export/tracing_config.h"
#include "sdk/tracing/propagator.h"
#include "sdk/tracing/sampler.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

// The sampler of a sampler type: "" and "const" (param 1 or 0), "probabilistic", "rateLimiting",
// "remote".
errors::Result<std::shared_ptr<const Sampler>> newOtelSampler(const SamplerType& samplerType,
                                                              const std::string& remoteURL,
                                                              const std::string& remoteServiceName, double param);

// A provider that exports to the OTLP/gRPC collector at `address`, sampling root spans as the type
// says and following the caller's decision otherwise; wrapped for span-profile linking.
errors::Result<std::shared_ptr<TracerProvider>> NewTracerProvider(const std::string& address,
                                                                  const SamplerType& samplerType,
                                                                  const std::string& remoteURL,
                                                                  const std::string& remoteServiceName, double param,
                                                                  const SpanAttributes& attributes);

void InitGlobalTracerProvider(std::shared_ptr<TracerProvider> provider,
                              std::shared_ptr<const TextMapPropagator> propagator);

// Reads the settings and installs provider, propagator and default tracer. Off (no address):
// spans are not recorded and only W3C Trace Context is propagated.
errors::Error SetupTracer(std::string_view pluginID, const SpanAttributes& customAttributes);

// Flushes and stops the process-wide provider within half of the host's grace for an exit (at
// most 5 seconds); a failure, with the spans it dropped, is logged. Called once, when serving has
// ended.
void ShutdownTracer();

}  // namespace vontra::sdk::backend::tracing
