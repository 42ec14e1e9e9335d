// Manage for a data-source plugin: the start-up sequence from the command line to serving, with
// one cached handler instance per configured data source made by the plugin's factory. Called
// once per process, from the entry's thread, which it keeps until the plugin stops.
#pragma once

#include <memory>
#include <string_view>

#include "sdk/backend/datasource/instance_provider.h"
#include "sdk/backend/records/handler.h"
#include "sdk/backend/serve_opts.h"
#include "sdk/errors/error.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::datasource {

struct ManageSettings {
  backend::GRPCSettings GRPCSettings;
  // Extra resource attributes for tracing.
  tracing::SpanAttributes TracingAttributes;
  // Stateless handlers that need no instance.
  std::shared_ptr<backend::AdmissionHandler> AdmissionHandler;
  std::shared_ptr<backend::ConversionHandler> ConversionHandler;
  std::shared_ptr<backend::QueryConversionHandler> QueryConversionHandler;
};

// With -buildinfo or -version prints the build information and returns an ExitStatusError that ends
// the process (status 0, or 1 with the reason on standard error); an undefined option prints the
// usage text and ends it with status 2, -h with status 0. Otherwise sets up profiling and tracing
// ("setup tracer: %w" on failure) and serves every call through the instance of its data source.
// The entry exits with ExitStatusOf the result.
errors::Error Manage(std::string_view pluginID, InstanceFactoryFunc factory, ManageSettings settings);

}  // namespace vontra::sdk::backend::datasource
