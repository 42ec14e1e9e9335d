// setupProfiler: the start-up step that switches profiling on when the host asks for it, applies
// the sampling rates and starts the profiling server. Called once, on the start-up thread, before
// tracing is set up; never fails the start-up (problems are logged).
#pragma once

#include <string_view>

namespace vontra::sdk::profiling {

void setupProfiler(std::string_view pluginID);

}  // namespace vontra::sdk::profiling
