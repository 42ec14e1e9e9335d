// The gateway client's own log: the few lines that the token request writes go to standard error
// as key=value text (time, level, msg, error), apart from the plugin's JSON log but on the same
// descriptor (the process's first standard error). Any thread may write; lines never interleave.
#pragma once

#include <memory>
#include <string_view>

#include "sdk/errors/error.h"
#include "sdk/log/level.h"
#include "sdk/log/sink.h"

namespace vontra::meridaldb::plugin {

// Writes one line, e.g.
//   time=2025-03-04T05:06:07.123Z level=ERROR msg="Failed to get auth token" error="..."
// The error is left out when empty.
void GatewayLog(sdk::backend::log::Level level, std::string_view message, const sdk::errors::Error& err = {});

// Points the log at `output` (null: back to the first standard error) and returns the previous output. For
// tests that read what the client logs.
std::shared_ptr<sdk::backend::log::Sink> SetGatewayLogOutput(std::shared_ptr<sdk::backend::log::Sink> output);

}  // namespace vontra::meridaldb::plugin
