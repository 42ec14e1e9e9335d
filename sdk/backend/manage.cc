#include "sdk/backend/manage.h"

#include <string>

#include "sdk/backend/middleware/default_middlewares.h"
#include "sdk/backend/serve.h"
#include "sdk/backend/standalone_serve.h"
#include "sdk/errors/kinds.h"
#include "sdk/log/logger.h"
#include "sdk/standalone/client_mode.h"
#include "sdk/standalone/locator.h"
#include "sdk/standalone/server_mode.h"
#include "sdk/tracing/export/setup_tracer.h"

namespace vontra::sdk::backend {
namespace {

struct RunMode {
  enum Kind { Serve, StandaloneServer, Locator } kind = Serve;
  std::string address;
  std::string dir;
};

// First match wins: the standalone debugging server when the "standalone" option asks for it and
// its directory and address are found, a locator when a standalone server of this plugin runs,
// else serving the host.
RunMode chooseRunMode(std::string_view pluginID) {
  if (auto server = standalone::ServerModeEnabled(pluginID)) {
    return {.kind = RunMode::StandaloneServer, .address = server->address, .dir = server->dir};
  }
  if (auto client = standalone::ClientModeEnabled(pluginID)) {
    log::DefaultLogger()->Debug("Running dummy plugin locator", "addr", client->address, "pid",
                                std::to_string(client->pid));
    return {.kind = RunMode::Locator, .address = client->address, .dir = ""};
  }
  return {};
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
  const RunMode mode = chooseRunMode(pluginID);
  switch (mode.kind) {
    case RunMode::StandaloneServer:
      err = GracefulStandaloneServe(mode.address, mode.dir, opts);
      break;
    case RunMode::Locator:
      standalone::RunDummyPluginLocator(mode.address);
    case RunMode::Serve:
      err = Serve(opts);
      break;
  }
  // A start-up that ends the process has traced nothing yet, and has said all there is to say.
  if (errors::As<errors::ExitStatusError>(err)) return err;
  tracing::ShutdownTracer();  // flushes what tracing still holds; never changes the result
  return err;
}

int ExitStatusOf(const errors::Error& err) {
  if (!err) return 0;
  if (const auto* exit = errors::As<errors::ExitStatusError>(err)) return exit->status();
  log::DefaultLogger()->Error(err.Message());
  return 1;
}

}  // namespace vontra::sdk::backend
