// Serve: offers the plugin's pluginv2 servers to the host under application protocol version 2
// and serves them until the host stops the plugin. Called once per process, from the entry's
// thread.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/handshake.h"
#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin {

// The handshake this plugin and the host agree on: version 2, cookie vontra_plugin_type=datasource.
const HandshakeConfig& Handshake();

struct ServeOpts {
  std::shared_ptr<grpcplugin::DiagnosticsServer> DiagnosticsServer;
  std::shared_ptr<grpcplugin::ResourceServer> ResourceServer;
  std::shared_ptr<grpcplugin::DataServer> DataServer;
  std::shared_ptr<grpcplugin::StreamServer> StreamServer;
  std::shared_ptr<grpcplugin::AdmissionServer> AdmissionServer;
  std::shared_ptr<grpcplugin::ConversionServer> ConversionServer;
  // Further members of the plugin set; a built-in member replaces an extra one of the same name.
  PluginSet ExtraPlugins;
  // Makes the RPC server with the framework's options (transport credentials) appended.
  ServerFactory GRPCServer;
};

// The plugin set of `opts`: the extra plugins, then one member per server that is present.
PluginSet BuildPluginSet(const ServeOpts& opts);

// Runs the host handshake and connection with the plugin set; no error once serving has ended, an
// ExitStatusError when the process is to end without serving (see ServeHostConnection).
errors::Error Serve(const ServeOpts& opts);

}  // namespace vontra::sdk::backend::grpcplugin
