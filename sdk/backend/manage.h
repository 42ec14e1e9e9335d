// Manage: runs a backend plugin from its ServeOpts: puts the default middlewares in front of the
// caller's, picks the way of running, and closes tracing when running ends. Called once per
// process, from the entry's thread, which it keeps until the plugin stops.
#pragma once

#include <string_view>

#include "sdk/backend/serve_opts.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend {

// Returns once running has ended: no error, the error that ended it, or an ExitStatusError when a
// step of the start-up ends the process (and then leaves tracing as it is).
errors::Error Manage(std::string_view pluginID, ServeOpts opts);

// The status the process exits with after a Manage: 0 for no error, the status of an
// ExitStatusError (whose step has said why), else 1 after logging the error.
int ExitStatusOf(const errors::Error& err);

}  // namespace vontra::sdk::backend
