/*
 * Routes the generated handler methods through one template, Run, which wraps the next handler's
 * call in a closure and hands it to Observe. The closure stores the typed result in Run and fills
 * an Outcome, the type-free view that observers read and may change. After Observe returns, Run
 * compares the Outcome's error with the result's own to decide which of them the caller gets.
 */
#include "sdk/backend/middleware/call_observer.h"

#include <optional>

#include "sdk/backend/records/endpoint.h"
#include "sdk/backend/records/request_status.h"

namespace vontra::sdk::backend {
namespace {

// What the observers see of a result: its error and, for data queries, the response.
void Record(const errors::Error& err, CallObserver::Outcome& outcome) { outcome.err = err; }
template <typename T>
void Record(const errors::Result<T>& r, CallObserver::Outcome& outcome) {
  outcome.err = r.error();
}
// For a data query's result this non-template overload wins over the template above. The response
// is a raw pointer into the result that Run holds, so observers must not keep it after Observe
// returns.
void Record(const errors::Result<std::shared_ptr<QueryDataResponse>>& r, CallObserver::Outcome& outcome) {
  outcome.err = r.error();
  outcome.query_data = true;
  outcome.response = r.ok() ? r.value().get() : nullptr;
}

errors::Error ErrorOf(const errors::Error& err) { return err; }
template <typename T>
errors::Error ErrorOf(const errors::Result<T>& r) {
  return r.error();
}

// Chunked data queries report their own outcome frame by frame; the observers let them through.
constexpr bool Observed(Endpoint endpoint) { return endpoint != EndpointQueryChunkedData; }

}  // namespace

status::RequestStatus CallObserver::Outcome::RequestStatus() const {
  return query_data ? RequestStatusFromQueryDataResponse(response, err) : status::RequestStatusFromError(err);
}

// Observe has to call the closure, because result is read afterwards and would otherwise be empty.
template <typename R, typename Call>
R CallObserver::Run(const Context& ctx, Call&& call) {
  std::optional<R> result;
  Outcome outcome;
  Observe(ctx, [&](const Context& inner) -> Outcome& {
    result.emplace(call(inner));
    Record(*result, outcome);
    return outcome;
  });
  // Only a new, non-null error replaces the result: if the call failed with E1 and the observer
  // set E2, the caller gets E2. Clearing the error does not turn a failure into a success, since
  // the stored result is then returned as it is.
  if (outcome.err && !outcome.err.SameAs(ErrorOf(*result))) return R(outcome.err);
  return std::move(*result);
}

#define VONTRA_OBSERVE_UNARY(Name, Value, Request, Slot)                                           \
  errors::Result<Value> CallObserver::Name(const Context& ctx, const Request& req) {               \
    if (!Observed(Endpoint##Name)) return next().Name(ctx, req);                                   \
    return Run<errors::Result<Value>>(ctx, [&](const Context& c) { return next().Name(c, req); }); \
  }
#define VONTRA_OBSERVE_SENDING(Name, Request, Sender, Slot)                                     \
  errors::Error CallObserver::Name(const Context& ctx, const Request& req, Sender& out) {       \
    if (!Observed(Endpoint##Name)) return next().Name(ctx, req, out);                           \
    return Run<errors::Error>(ctx, [&](const Context& c) { return next().Name(c, req, out); }); \
  }
VONTRA_UNARY_OPERATIONS(VONTRA_OBSERVE_UNARY)
VONTRA_SENDING_OPERATIONS(VONTRA_OBSERVE_SENDING)

}  // namespace vontra::sdk::backend
