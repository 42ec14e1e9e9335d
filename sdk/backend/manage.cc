#include "sdk/backend/manage.h"

#include <chrono>

#include "sdk/backend/middleware/default_middlewares.h"
#include "sdk/backend/log/logger.h"
#include "sdk/backend/serve.h"
#include "sdk/backend/tracing/tracer.h"
#include "sdk/buildinfo/command_line.h"

namespace vontra::sdk::backend {
namespace {

constexpr auto kTracingShutdownTimeout = std::chrono::seconds(5);

enum class RunMode { Serve };

// The standalone debugging server and its locator are chosen here when the "standalone" option
// asks for them; this build serves the host in every case.
RunMode chooseRunMode(std::string_view pluginID) {
  auto args = buildinfo::ProcessArguments();
  auto options = buildinfo::ParseCommandLine(std::span(args).subspan(args.empty() ? 0 : 1));
  if (options.ok() && options->Standalone) {
    log::DefaultLogger()->Warn("Standalone mode is not available in this build, serving the host instead",
                               "pluginId", pluginID);
  }
  return RunMode::Serve;
}

// Flushes what tracing still holds; its failure does not change how the plugin ends.
void closeTracing() {
  log::DefaultLogger()->Debug("Closing tracing");
  auto [ctx, cancel] = WithTimeout(Context(), kTracingShutdownTimeout);
  if (auto err = tracing::GetTracerProvider()->Shutdown(ctx)) {
    log::DefaultLogger()->Error("error while shutting down tracer", "error", err);
  }
  cancel();
}

}  // namespace

errors::Error Manage(std::string_view pluginID, ServeOpts opts) {
  auto middlewares = defaultHandlerMiddlewares();
  if (!middlewares.ok()) {
    return errors::Wrapf(middlewares.error(), "failed to create handler with middlewares: {}", middlewares.error());
  }
  middlewares->insert(middlewares->end(), opts.HandlerMiddlewares.begin(), opts.HandlerMiddlewares.end());
  opts.HandlerMiddlewares = std::move(*middlewares);

  errors::Error err;
  switch (chooseRunMode(pluginID)) {
    case RunMode::Serve:
      err = Serve(opts);
      break;
  }
  closeTracing();
  return err;
}

}  // namespace vontra::sdk::backend
