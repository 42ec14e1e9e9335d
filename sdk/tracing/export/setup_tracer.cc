/*
 * Turns the environment settings into a running trace pipeline and stops it again at the end.
 * SetupTracer reads the settings, has NewTracerProvider join exporter, sampler and batch
 * processor, and publishes provider and propagator process-wide before it takes the default tracer
 * from that provider. ShutdownTracer finds the provider through the same global, so it stops only
 * what was installed there. Errors are returned before the globals are touched, so a failed start
 * leaves them as they were.
 */
#include "sdk/tracing/export/setup_tracer.h"

#include <cstdlib>

#include "sdk/log/logger.h"
#include "sdk/tracing/composite_propagator.h"
#include "sdk/tracing/export/batch_span_processor.h"
#include "sdk/tracing/export/exporting_tracer_provider.h"
#include "sdk/tracing/export/otlp_exporter.h"
#include "sdk/tracing/export/profiling_tracer_provider.h"
#include "sdk/tracing/export/rate_limiter.h"
#include "sdk/tracing/export/remote_sampler.h"
#include "sdk/tracing/export/resource.h"

namespace vontra::sdk::backend::tracing {
namespace {

// The host gives a plugin it stops 2 seconds to exit before it kills it, and serving ends within
// milliseconds of the host's request. The flush at the end gets half of that grace (a healthy
// collector takes milliseconds), never more than 5 seconds, so that a collector that hangs, refuses
// or asks for long retries cannot get the plugin killed; what it has not taken by then is dropped.
constexpr auto kHostGrace = std::chrono::seconds(2);
// Half of the 2 s grace is 1 s, below the 5 s cap, so the timeout is 1000 ms. The halving is done
// in whole seconds: a grace of 3 s would also give 1 s.
constexpr auto kShutdownTimeout = std::min<std::chrono::milliseconds>(std::chrono::seconds(5), kHostGrace / 2);

}  // namespace

errors::Result<std::shared_ptr<const Sampler>> newOtelSampler(const SamplerType& samplerType,
                                                              const std::string& remoteURL,
                                                              const std::string& remoteServiceName, double param) {
  // An empty type acts as "const". Since getTracingConfig turns an unset param into 1, setting the
  // address alone samples every root span.
  if (samplerType.empty() || samplerType == "const") {
    // Values beyond the ends count as the ends: 1.5 samples everything and -1 nothing. A param of
    // 0.5, or NaN, fails both tests and reaches the error.
    if (param >= 1) return AlwaysSample();
    if (param <= 0) return NeverSample();
    return errors::Errorf("invalid Param for const SamplerType - must be 0 or 1: {:.6f}", param);
  }
  if (samplerType == "probabilistic") return TraceIDRatioBased(param);
  if (samplerType == "rateLimiting") return std::shared_ptr<const Sampler>(std::make_shared<rateLimiter>(param));
  if (samplerType == "remote") return NewJaegerRemoteSampler(remoteURL, remoteServiceName, param);
  return errors::Errorf("invalid SamplerType type: {}", samplerType);
}

errors::Result<std::shared_ptr<TracerProvider>> NewTracerProvider(const std::string& address,
                                                                  const SamplerType& samplerType,
                                                                  const std::string& remoteURL,
                                                                  const std::string& remoteServiceName, double param,
                                                                  const SpanAttributes& attributes) {
  SpanAttributes resource = MergeResource(
      attributes, ResourceFromEnvironment(std::getenv("OTEL_RESOURCE_ATTRIBUTES"), std::getenv("OTEL_SERVICE_NAME")));
  // The resource is moved into the exporter, so it must be complete by now. Exporter and sampler
  // can both fail, and both are made before the batch processor, so an error return leaves no
  // processor behind.
  auto exporter = NewOtlpGrpcExporter(address, std::move(resource));
  if (!exporter.ok()) return errors::Wrapf(exporter.error(), "new otel exporter: {}", exporter.error());
  auto sampler = newOtelSampler(samplerType, remoteURL, remoteServiceName, param);
  if (!sampler.ok()) return errors::Wrapf(sampler.error(), "new otel SamplerType: {}", sampler.error());
  // The chosen sampler decides for root spans only. With "const" and param 0, a span whose parent
  // is sampled is still sampled.
  auto exporting = NewExportingTracerProvider(ParentBased(std::move(*sampler)),
                                              std::make_shared<BatchSpanProcessor>(std::move(*exporter)));
  return NewProfilingTracerProvider(std::move(exporting));
}

void InitGlobalTracerProvider(std::shared_ptr<TracerProvider> provider,
                              std::shared_ptr<const TextMapPropagator> propagator) {
  SetTracerProvider(std::move(provider));
  SetTextMapPropagator(std::move(propagator));
}

errors::Error SetupTracer(std::string_view pluginID, const SpanAttributes& customAttributes) {
  const tracingConfig cfg = getTracingConfig();
  // Holds both when the address variable is unset and when it is set to an empty string.
  if (cfg.address.empty()) {
    auto w3c = NewTextMapPropagator("w3c");
    InitGlobalTracerProvider(NewNoopTracerProvider(), *w3c);
    SetDefaultTracer(NewContextualTracer(GetTracerProvider()->GetTracer(pluginID)));
    return {};
  }
  SpanAttributes attributes = getTracerCustomAttributes(pluginID);
  // Appended after the built-in attributes without a check for duplicates, so a custom
  // "service.name" stands behind the plugin's own in the list.
  attributes.insert(attributes.end(), customAttributes.begin(), customAttributes.end());
  auto provider = NewTracerProvider(cfg.address, cfg.samplerType, cfg.samplerRemoteURL, cfg.samplerRemoteServiceName,
                                    cfg.samplerParam, attributes);
  if (!provider.ok()) return errors::Wrapf(provider.error(), "new trace provider: {}", provider.error());
  auto propagator = NewTextMapPropagator(cfg.propagation);
  if (!propagator.ok()) {
    // The provider is not installed yet, so ShutdownTracer could never reach it; it has to be
    // stopped here.
    auto [ctx, cancel] = WithTimeout(Context(), kShutdownTimeout);
    (void)(*provider)->Shutdown(ctx);  // nothing was traced yet; start-up fails with the real cause
    cancel();
    return errors::Wrapf(propagator.error(), "new propagator format: {}", propagator.error());
  }
  // Must come before the default tracer is set, because the next line fetches its tracer from the
  // provider installed here.
  InitGlobalTracerProvider(*provider, *propagator);
  SetDefaultTracer(NewContextualTracer(GetTracerProvider()->GetTracer(pluginID)));
  const auto& logger = log::DefaultLogger();
  logger->Info("Tracing enabled");
  logger->Debug("Tracing configuration", "propagation", cfg.propagation, "samplerType", cfg.samplerType, "samplerParam",
                cfg.samplerParam, "samplerRemoteURL", cfg.samplerRemoteURL, "samplerRemoteServiceName",
                cfg.samplerRemoteServiceName);
  return {};
}

void ShutdownTracer() {
  log::DefaultLogger()->Debug("Closing tracing");
  auto [ctx, cancel] = WithTimeout(Context(), kShutdownTimeout);
  if (auto err = GetTracerProvider()->Shutdown(ctx)) {
    log::DefaultLogger()->Error("error while shutting down tracer", "error", err);
  }
  // Cancelled only after Shutdown has returned; an earlier cancel would cut the final flush short.
  cancel();
}

}  // namespace vontra::sdk::backend::tracing
