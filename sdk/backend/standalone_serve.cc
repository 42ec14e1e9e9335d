#include "sdk/backend/standalone_serve.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/backend/grpc_settings.h"
#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/backend/serve.h"
#include "sdk/errors/quote.h"
#include "sdk/log/logger.h"
#include "sdk/standalone/address.h"
#include "sdk/standalone/process_finder.h"
#include "sdk/standalone/standalone_files.h"
#include "sdk/standalone/stop_signals.h"

namespace vontra::sdk::backend {
namespace {

namespace gp = grpcplugin;

// Takes the files away and ends the locators on every way out once both files are written, so
// that the next copy the host starts serves it again by itself.
class Cleanup {
 public:
  explicit Cleanup(std::string dir) : dir_(std::move(dir)) {}
  ~Cleanup() {
    auto logger = log::DefaultLogger();
    logger->Info("Cleaning up standalone address and pid files");
    if (auto err = standalone::CleanupStandaloneAddressFile(dir_)) {
      logger->Error("Error while cleaning up standalone address file", "error", err);
    }
    if (auto err = standalone::CleanupStandalonePIDFile(dir_)) {
      logger->Error("Error while cleaning up standalone pid file", "error", err);
    }
    standalone::FindAndKillCurrentPlugin(dir_);
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::string dir_;
};

using Services = std::vector<std::pair<std::string, std::shared_ptr<gp::GRPCPlugin>>>;

template <typename Member, typename Server>
void AddService(Services& services, const char* capability, const std::shared_ptr<Server>& server) {
  if (server) services.emplace_back(capability, std::make_shared<Member>(server));
}

// The built-in services under their capability names, in the order they are registered.
Services BuiltInServices(const gp::ServeOpts& opts) {
  Services services;
  AddService<gp::DiagnosticsGRPCPlugin>(services, "diagnostics", opts.DiagnosticsServer);
  AddService<gp::ResourceGRPCPlugin>(services, "resources", opts.ResourceServer);
  AddService<gp::DataGRPCPlugin>(services, "data", opts.DataServer);
  AddService<gp::StreamGRPCPlugin>(services, "stream", opts.StreamServer);
  AddService<gp::AdmissionGRPCPlugin>(services, "admission", opts.AdmissionServer);
  AddService<gp::ConversionGRPCPlugin>(services, "conversion", opts.ConversionServer);
  return services;
}

}  // namespace

errors::Error GracefulStandaloneServe(std::string_view address, const std::string& dir, const ServeOpts& opts) {
  if (address.empty()) return errors::New("standalone address must be specified");
  if (dir.empty()) return errors::New("directory must be specified");
  auto logger = log::DefaultLogger();

  logger->Info("Creating standalone address and pid files", "dir", dir);
  if (auto err = standalone::CreateStandaloneAddressFile(address, dir)) {
    return errors::Wrapf(err, "create standalone address file: {}", err);
  }
  if (auto err = standalone::CreateStandalonePIDFile(::getpid(), dir)) {
    // An address without its server would send the host's next copy nowhere.
    (void)standalone::CleanupStandaloneAddressFile(dir);
    return errors::Wrapf(err, "create standalone pid file: {}", err);
  }
  Cleanup cleanup(dir);
  // Caught from here on, not only while serving: a Ctrl-C during start-up must clean up too.
  auto signals = standalone::StopSignals::Catch();
  if (!signals.ok()) return signals.error();
  standalone::FindAndKillCurrentPlugin(dir);

  auto plugin_opts = GRPCServeOpts(opts);
  if (!plugin_opts.ok()) return plugin_opts.error();
  gp::RpcServer server(defaultGRPCMiddlewares(opts));
  std::vector<std::string> capabilities;
  for (const auto& [name, service] : BuiltInServices(*plugin_opts)) {
    if (auto err = service->GRPCServer(server)) return err;
    capabilities.push_back(name);
  }
  for (const auto& [name, plugin] : plugin_opts->ExtraPlugins) {
    if (!plugin) {
      logger->Warn("Skipping extra plugin that does not implement GRPCPlugin", "plugin", name);
      continue;
    }
    if (auto err = plugin->GRPCServer(server)) {
      return errors::Wrapf(err, "register extra plugin {}: {}", errors::Quote(name), err);
    }
    capabilities.push_back(name);
  }
  logger->Debug("Standalone plugin server", "capabilities", capabilities);

  if (!standalone::IsLoopbackAddress(address)) {
    // The calls carry the data sources' decrypted secrets, and nothing here asks who calls.
    logger->Warn("Standalone server is reachable from other machines without authentication", "addr", address);
  }
  if (auto err = server.Start(standalone::ListenTarget(address))) return err;
  // gRPC serves on its own threads; nothing but a stop signal ends serving here.
  (*signals)->Wait();
  server.Stop();
  logger->Debug("Plugin server exited");
  return {};
}

}  // namespace vontra::sdk::backend
