// The standalone debugging server: the plugin's pluginv2 services on a TCP address, outside the
// host, for a developer who runs the plugin by hand (under a debugger, say). It leaves its address
// and process ID in the plugin directory for the copies the host starts, and takes them away again
// when it stops. Called once per process, from the entry's thread, which it keeps until SIGINT or
// SIGTERM.
#pragma once

#include <string>
#include <string_view>

#include "sdk/backend/serve_opts.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend {

// Writes the address and pid files into `dir`, ends the copies of the plugin that run, and serves
// `opts` on `address` until a stop signal; then deletes both files and ends the copies started
// meanwhile (the locators the host started). No handshake, no cookie, no connection services.
errors::Error GracefulStandaloneServe(std::string_view address, const std::string& dir, const ServeOpts& opts);

}  // namespace vontra::sdk::backend
