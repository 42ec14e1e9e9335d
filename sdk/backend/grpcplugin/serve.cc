/*
 * Turns the servers given in the options into a named plugin set and hands it, with the handshake
 * and the server factory, to ServeHostConnection, whose error goes back to the caller unchanged.
 */
#include "sdk/backend/grpcplugin/serve.h"

#include <string>
#include <vector>

#include "sdk/backend/grpcplugin/host_connection.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend::grpcplugin {

const HandshakeConfig& Handshake() {
  // Built on the first call and kept for the rest of the process, so the returned reference stays
  // valid.
  static const HandshakeConfig config{
      .ProtocolVersion = 2,
      .MagicCookieKey = "vontra_plugin_type",
      .MagicCookieValue = "datasource",
  };
  return config;
}

PluginSet BuildPluginSet(const ServeOpts& opts) {
  // The copy must come first: the assignments below overwrite by key, so an extra "data" member
  // survives only when DataServer is null.
  PluginSet plugins = opts.ExtraPlugins;
  if (opts.DiagnosticsServer) plugins["diagnostics"] = std::make_shared<DiagnosticsGRPCPlugin>(opts.DiagnosticsServer);
  if (opts.ResourceServer) plugins["resource"] = std::make_shared<ResourceGRPCPlugin>(opts.ResourceServer);
  if (opts.DataServer) plugins["data"] = std::make_shared<DataGRPCPlugin>(opts.DataServer);
  if (opts.StreamServer) plugins["stream"] = std::make_shared<StreamGRPCPlugin>(opts.StreamServer);
  if (opts.AdmissionServer) plugins["admission"] = std::make_shared<AdmissionGRPCPlugin>(opts.AdmissionServer);
  if (opts.ConversionServer) plugins["conversion"] = std::make_shared<ConversionGRPCPlugin>(opts.ConversionServer);
  return plugins;
}

errors::Error Serve(const ServeOpts& opts) {
  PluginSet plugins = BuildPluginSet(opts);
  // Names are collected before the set is moved into the connection's options, after which
  // `plugins` can't be relied on.
  std::vector<std::string> names;
  names.reserve(plugins.size());
  for (const auto& [name, member] : plugins) names.push_back(name);
  log::DefaultLogger()->Debug("Serving plugin", "plugins", names);

  // A connection that could not start ends the process: it has said why, and nothing more is said.
  if (auto err = ServeHostConnection({
          .Handshake = Handshake(),
          .VersionedPlugins = {{Handshake().ProtocolVersion, std::move(plugins)}},
          .GRPCServer = opts.GRPCServer,
      })) {
    return err;
  }
  // Reached only when the connection returned no error.
  log::DefaultLogger()->Debug("Plugin server exited");
  return {};
}

}  // namespace vontra::sdk::backend::grpcplugin
