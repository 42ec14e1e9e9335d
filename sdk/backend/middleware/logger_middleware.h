// The middleware that writes "Plugin Request Started" and "Plugin Request Completed" for every call
// (and one line per failed query of a data query), with the call's log attributes. Stateless
// apart from the logger, which is shared by all calls.
#pragma once

#include <functional>
#include <memory>

#include "sdk/backend/middleware/middleware.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend {

// Extra attributes for a call's lines, written first.
using ExtractLogParamsFn = std::function<log::Attributes(const Context& ctx, const PluginContext& pc)>;

std::shared_ptr<const HandlerMiddleware> NewLoggerMiddleware(log::LoggerPtr logger,
                                                             ExtractLogParamsFn extractLogParamsFn = nullptr);

}  // namespace vontra::sdk::backend
