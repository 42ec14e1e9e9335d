// Manage: runs a backend plugin from its ServeOpts: puts the default middlewares in front of the
// caller's, picks the way of running, and closes tracing when running ends. Called once per
// process, from the entry's thread, which it keeps until the plugin stops.
#pragma once

#include <string_view>

#include "sdk/backend/serve_opts.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend {

errors::Error Manage(std::string_view pluginID, ServeOpts opts);

}  // namespace vontra::sdk::backend
