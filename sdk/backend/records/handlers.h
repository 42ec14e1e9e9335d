// Handlers: one slot per handler interface, forming a Handler that sends each operation to the
// slot of its kind. Filled once at start-up and read-only afterwards, so any thread may call it.
#pragma once

#include <memory>

#include "sdk/backend/records/handler_operations.h"

namespace vontra::sdk::backend {

class Handlers final : public Handler {
 public:
  // Calling an operation whose slot is empty is a programming error: it throws std::logic_error.
  std::shared_ptr<backend::QueryDataHandler> QueryDataHandler;
  std::shared_ptr<backend::QueryChunkedDataHandler> QueryChunkedDataHandler;
  std::shared_ptr<backend::CheckHealthHandler> CheckHealthHandler;
  std::shared_ptr<backend::CallResourceHandler> CallResourceHandler;
  std::shared_ptr<backend::CollectMetricsHandler> CollectMetricsHandler;
  std::shared_ptr<backend::StreamHandler> StreamHandler;
  std::shared_ptr<backend::AdmissionHandler> AdmissionHandler;
  std::shared_ptr<backend::ConversionHandler> ConversionHandler;

  VONTRA_DECLARE_HANDLER_OVERRIDES
};

}  // namespace vontra::sdk::backend
