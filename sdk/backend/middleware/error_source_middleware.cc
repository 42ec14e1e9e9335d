/*
 * Classifies errors on the way back out of the chain. Data queries take their own path through
 * ErrorSourceQueryData, since their queries can fail one by one, while the other observed calls
 * have just one error to classify. Chunked data queries bypass Observe in the base class.
 */
#include "sdk/backend/middleware/error_source_middleware.h"

#include "sdk/backend/middleware/call_observer.h"
#include "sdk/backend/middleware/error_source_query_data.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

class ErrorSourceMiddleware final : public CallObserver {
 public:
  using CallObserver::CallObserver;

  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override {
    return ErrorSourceQueryData(ctx, req, next());
  }

 protected:
  // Every other call kind: only the whole-call error is classified.
  void Observe(const Context& ctx, const Next& next) override {
    // The outcome is a reference to the one that CallObserver::Run checks afterwards, so assigning
    // err here changes the error the caller receives.
    Outcome& outcome = next(ctx);
    outcome.err = status::handleDownstreamError(ctx, outcome.err);
  }
};

}  // namespace

std::shared_ptr<const HandlerMiddleware> NewErrorSourceMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<ErrorSourceMiddleware>(std::move(next)); });
}

}  // namespace vontra::sdk::backend
