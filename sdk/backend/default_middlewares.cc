/*
 * Builds the list of middlewares for the plugin's handlers, in a fixed order from tenant ID to
 * error source. The metrics middleware is made ahead of the list because its constructor function
 * returns a result that must be checked: on an error the function returns it and none of the
 * others is created.
 */
#include "sdk/backend/default_middlewares.h"

#include "sdk/backend/contextual_logger_middleware.h"
#include "sdk/backend/error_source_middleware.h"
#include "sdk/backend/har_capture_middleware.h"
#include "sdk/backend/header_middleware.h"
#include "sdk/backend/log/logger.h"
#include "sdk/backend/logger_middleware.h"
#include "sdk/backend/metrics_middleware.h"
#include "sdk/backend/tenant_id_middleware.h"
#include "sdk/backend/tracing_middleware.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

errors::Result<HandlerMiddlewares> defaultHandlerMiddlewares() {
  auto metrics = NewMetricsMiddleware(metrics::DefaultRegistry(), "vontra", false);
  if (!metrics.ok()) return metrics.error();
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
