// The tracing settings the host gives in the environment, read once at start-up, and the service
// attributes of this plugin's spans. Called from the start-up thread only.
#pragma once

#include <string>
#include <string_view>

#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

// "const", "probabilistic", "rateLimiting", "remote" or empty.
using SamplerType = std::string;

struct tracingConfig {
  std::string address;  // host:port of an OTLP/gRPC collector; empty: tracing is off
  std::string propagation;
  SamplerType samplerType;
  double samplerParam = 0;
  std::string samplerRemoteURL;
  std::string samplerRemoteServiceName;  // only for the "remote" sampler
};

// From VT_INSTANCE_OTLP_*; everything empty when VT_INSTANCE_OTLP_ADDRESS is not set at all. A
// sampler param that does not parse is logged and taken as 1.
tracingConfig getTracingConfig();
// The plugin ID of the build information, or "vontra-plugin".
std::string remoteSamplerServiceName();
// "service.name" (the plugin ID) and "service.version" (the build's version, else
// VT_PLUGIN_VERSION).
SpanAttributes getTracerCustomAttributes(std::string_view pluginID);

}  // namespace vontra::sdk::backend::tracing
