// The libraries' own complaints in the plugin's log. Left alone, the protocol-buffers runtime and
// gRPC write their lines straight to descriptor 2, which while serving is the host's stdio pipe
// (a host that does not read it would hold up every call that writes one); routed here they
// become lines of the default logger, at most a few per source and window. Install once, at the
// start of the process, from its main thread.
#pragma once

namespace vontra::sdk::backend::grpcplugin {

void RouteLibraryLogs();

}  // namespace vontra::sdk::backend::grpcplugin
