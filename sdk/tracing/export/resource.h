// The resource: the attributes that describe this process in every export (service, runtime,
// tracing library), built once at start-up from the plugin's own attributes over those of the
// standard OpenTelemetry environment variables. A plain value.
#pragma once

#include <string>
#include <string_view>

#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

// At most this many attributes come from the environment; the rest are dropped with a warning.
inline constexpr size_t kMaxEnvironmentResourceAttributes = 128;

// The attributes of OTEL_RESOURCE_ATTRIBUTES ("k1=v1,k2=v2", percent-encoded) with
// OTEL_SERVICE_NAME as "service.name" over them. Pairs without "=" are skipped, blanks around keys
// and values trimmed; a value that does not decode is kept as written.
SpanAttributes ResourceFromEnvironment(const char* resource_attributes, const char* service_name);

// `own` (the plugin's attributes), then the runtime and tracing-library description, over
// `environment`; on a clash the earlier wins.
SpanAttributes MergeResource(const SpanAttributes& own, const SpanAttributes& environment);

}  // namespace vontra::sdk::backend::tracing
