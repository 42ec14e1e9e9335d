/*
 * Assembles the default middleware list, with the process-wide registry as one choice of where
 * requests are counted. The metrics middleware is made first because its failure ends the build,
 * before the rest of the list is made.
 */
#include "sdk/backend/middleware/default_middlewares.h"

#include "sdk/backend/middleware/contextual_logger_middleware.h"
#include "sdk/backend/middleware/error_source_middleware.h"
#include "sdk/backend/middleware/har_capture_middleware.h"
#include "sdk/backend/middleware/header_middleware.h"
#include "sdk/backend/middleware/logger_middleware.h"
#include "sdk/backend/middleware/metrics_middleware.h"
#include "sdk/backend/middleware/tenant_id_middleware.h"
#include "sdk/backend/middleware/tracing_middleware.h"
#include "sdk/log/logger.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

errors::Result<HandlerMiddlewares> defaultHandlerMiddlewares() {
  return HandlerMiddlewaresCountingInto(metrics::DefaultRegistry());
}

errors::Result<HandlerMiddlewares> HandlerMiddlewaresCountingInto(metrics::Registry& registry) {
  auto metrics = NewMetricsMiddleware(registry, "vontra", false);
  if (!metrics.ok()) return metrics.error();
  // The order is part of the behaviour: log attributes must be set outside the request logger for
  // its lines to carry them. Manage appends the caller's middlewares after these, so they run
  // innermost.
  return HandlerMiddlewares{
      NewTenantIDMiddleware(),
      NewContextualLoggerMiddleware(),
      NewTracingMiddleware(nullptr),
      *metrics,
      NewLoggerMiddleware(log::DefaultLogger()),
      NewHeaderMiddleware(),
      NewAlertForwarderMiddleware(),
      NewHARCaptureMiddleware(),
      NewErrorSourceMiddleware(),
  };
}

}  // namespace vontra::sdk::backend
