#include "sdk/backend/datasource/manage.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/backend/automanagement/manager.h"
#include "sdk/backend/datasource/polling_engine.h"
#include "sdk/backend/grpcplugin/library_logs.h"
#include "sdk/backend/instancemgmt/instance_metrics.h"
#include "sdk/backend/manage.h"
#include "sdk/backend/sqlutil/sql_metrics.h"
#include "sdk/buildinfo/build_info.h"
#include "sdk/buildinfo/command_line.h"
#include "sdk/buildinfo/info_mode.h"
#include "sdk/errors/kinds.h"
#include "sdk/httpclient/client_metrics.h"
#include "sdk/log/logger.h"
#include "sdk/memory/allocator.h"
#include "sdk/metrics/registry.h"
#include "sdk/profiling/setup_profiler.h"
#include "sdk/profiling/span_link.h"
#include "sdk/tracing/export/profiling_tracer_provider.h"
#include "sdk/tracing/export/setup_tracer.h"

namespace vontra::sdk::backend::datasource {
namespace {

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The command line as the platform's option parser treats it: an undefined option ends the
// process with the usage text and status 2, a request for help with the usage text and status 0.
errors::Result<buildinfo::CommandLineOptions> parseCommandLine() {
  const std::vector<std::string> args = buildinfo::ProcessArguments();
  const std::string program = args.empty() ? std::string("plugin") : args.front();
  const std::span<const std::string> rest = std::span(args).subspan(args.empty() ? 0 : 1);
  auto options = buildinfo::ParseCommandLine(rest);
  if (options.ok()) return *options;
  if (errors::Is(options.error(), buildinfo::ErrHelp())) {
    WriteStderr(buildinfo::Usage(program));
    return errors::ExitStatus(0, options.error());
  }
  WriteStderr(options.error().Message() + "\n" + buildinfo::Usage(program));
  return errors::ExitStatus(2, options.error());
}

// Build-information mode ends the process here: no error when it is not asked for.
errors::Error runInfoModeIfAsked(const buildinfo::CommandLineOptions& options) {
  if (!options.BuildInfo && !options.Version) return {};
  const std::vector<std::string> args = buildinfo::ProcessArguments();
  const std::span<const std::string> rest = std::span(args).subspan(args.empty() ? 0 : 1);
  if (auto err = buildinfo::RunInfoMode(rest, stdout)) {
    WriteStderr(buildinfo::StandardLogLine(err.Message()));
    return errors::ExitStatus(1, err);
  }
  return errors::ExitStatus(0, errors::New("build information printed"));
}

}  // namespace

errors::Error Manage(std::string_view pluginID, InstanceFactoryFunc factory, ManageSettings settings) {
  // Before anything starts a thread that could log through a library.
  grpcplugin::RouteLibraryLogs();
  memory::SetUpAllocator();
  ChoosePollingEngine();
  instancemgmt::Metrics();  // registered before the first call, so collections always show them
  // The SQL and outgoing-HTTP families are registered too, and stay empty in this plugin.
  if (auto err = data::sqlutil::RegisterSQLMetrics(metrics::DefaultRegistry())) return err;
  if (auto err = httpclient::RegisterClientMetrics(metrics::DefaultRegistry())) return err;

  const auto options = parseCommandLine();
  if (!options.ok()) return options.error();
  if (auto ended = runInfoModeIfAsked(*options)) return ended;
  // Which build this is, so that an operator can tell what runs from the host's log.
  if (auto info = buildinfo::GetBuildInfo(); info.ok()) {
    log::DefaultLogger()->Info("Starting Plugin", "pluginId", std::string(pluginID), "version", info->Version, "commit",
                               std::string(buildinfo::BuildCommit()));
  }

  profiling::setupProfiler(pluginID);
  // Spans are linked with profiles whether or not profiling serves now: a profile taken later still
  // finds the labels of the calls it samples.
  tracing::SetSpanProfileLinking([](std::shared_ptr<tracing::TracerProvider> exporting) {
    return profiling::NewSpanLinkingTracerProvider(std::move(exporting));
  });
  if (auto err = tracing::SetupTracer(pluginID, settings.TracingAttributes))
    return errors::Wrapf(err, "setup tracer: {}", err);

  std::shared_ptr<instancemgmt::InstanceManager> instances = NewInstanceManager(std::move(factory));
  auto manager = std::make_shared<automanagement::Manager>(std::move(instances));
  ServeOpts opts;
  opts.CheckHealthHandler = manager;
  opts.CallResourceHandler = manager;
  opts.QueryDataHandler = manager;
  opts.QueryChunkedDataHandler = manager;
  opts.StreamHandler = manager;
  opts.AdmissionHandler = std::move(settings.AdmissionHandler);
  opts.ConversionHandler = std::move(settings.ConversionHandler);
  opts.QueryConversionHandler = std::move(settings.QueryConversionHandler);
  opts.GRPCSettings = settings.GRPCSettings;
  return backend::Manage(pluginID, std::move(opts));
}

}  // namespace vontra::sdk::backend::datasource
