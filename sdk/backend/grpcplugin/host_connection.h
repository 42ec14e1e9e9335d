// The host handshake and connection: from the magic-cookie check to the end of serving. The host
// starts the plugin, reads one handshake line from its standard output, connects to the Unix
// socket named there and stops the plugin through the controller service. Called once per
// process, from the entry's thread, which it keeps until serving ends.
#pragma once

#include <map>

#include "sdk/backend/grpcplugin/handshake.h"
#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin {

struct HostConnectionConfig {
  HandshakeConfig Handshake;
  // The plugin set offered under each application protocol version.
  std::map<int, PluginSet> VersionedPlugins;
  // Makes the RPC server; null makes a plain one from the options.
  ServerFactory GRPCServer;
};

// Serves the host until it calls Shutdown. Returns no error, and no handshake line (after logging
// why), when the socket or the services cannot be set up. Without the magic cookie, when the output
// pipes cannot be made, or when mutual TLS cannot be set up, it writes why and returns an
// ExitStatusError with status 1: the process is to end without serving.
errors::Error ServeHostConnection(const HostConnectionConfig& config);

}  // namespace vontra::sdk::backend::grpcplugin
