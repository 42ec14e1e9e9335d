#include "sdk/backend/middleware/call_observer.h"

#include <optional>

#include "sdk/backend/records/request_status.h"

namespace vontra::sdk::backend {
namespace {

errors::Error ErrorOf(const errors::Error& err) { return err; }
template <typename T>
errors::Error ErrorOf(const errors::Result<T>& r) {
  return r.error();
}

}  // namespace

status::RequestStatus CallObserver::Outcome::RequestStatus() const {
  return query_data ? RequestStatusFromQueryDataResponse(response, err) : status::RequestStatusFromError(err);
}

template <typename R, typename Call>
R CallObserver::Run(const Context& ctx, Call&& call) {
  std::optional<R> result;
  Outcome outcome;
  Observe(ctx, [&](const Context& inner) -> Outcome& {
    result.emplace(call(inner));
    outcome.err = ErrorOf(*result);
    return outcome;
  });
  if (outcome.err && !outcome.err.SameAs(ErrorOf(*result))) return R(outcome.err);
  return std::move(*result);
}

errors::Result<std::shared_ptr<QueryDataResponse>> CallObserver::QueryData(const Context& ctx,
                                                                           const QueryDataRequest& req) {
  using R = errors::Result<std::shared_ptr<QueryDataResponse>>;
  std::optional<R> result;
  Outcome outcome;
  outcome.query_data = true;
  Observe(ctx, [&](const Context& inner) -> Outcome& {
    result.emplace(next().QueryData(inner, req));
    outcome.err = result->error();
    outcome.response = result->ok() ? result->value().get() : nullptr;
    return outcome;
  });
  if (outcome.err && !outcome.err.SameAs(result->error())) return outcome.err;
  return std::move(*result);
}

errors::Error CallObserver::CallResource(const Context& ctx, const CallResourceRequest& req,
                                         CallResourceResponseSender& sender) {
  return Run<errors::Error>(ctx, [&](const Context& c) { return next().CallResource(c, req, sender); });
}

errors::Result<CheckHealthResult> CallObserver::CheckHealth(const Context& ctx, const CheckHealthRequest& req) {
  return Run<errors::Result<CheckHealthResult>>(ctx, [&](const Context& c) { return next().CheckHealth(c, req); });
}

errors::Result<CollectMetricsResult> CallObserver::CollectMetrics(const Context& ctx,
                                                                  const CollectMetricsRequest& req) {
  return Run<errors::Result<CollectMetricsResult>>(ctx,
                                                   [&](const Context& c) { return next().CollectMetrics(c, req); });
}

errors::Result<ConversionResponse> CallObserver::ConvertObjects(const Context& ctx, const ConversionRequest& req) {
  return Run<errors::Result<ConversionResponse>>(ctx, [&](const Context& c) { return next().ConvertObjects(c, req); });
}

errors::Result<MutationResponse> CallObserver::MutateAdmission(const Context& ctx, const AdmissionRequest& req) {
  return Run<errors::Result<MutationResponse>>(ctx, [&](const Context& c) { return next().MutateAdmission(c, req); });
}

errors::Result<PublishStreamResponse> CallObserver::PublishStream(const Context& ctx,
                                                                  const PublishStreamRequest& req) {
  return Run<errors::Result<PublishStreamResponse>>(ctx,
                                                    [&](const Context& c) { return next().PublishStream(c, req); });
}

errors::Error CallObserver::RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) {
  return Run<errors::Error>(ctx, [&](const Context& c) { return next().RunStream(c, req, sender); });
}

errors::Result<SubscribeStreamResponse> CallObserver::SubscribeStream(const Context& ctx,
                                                                      const SubscribeStreamRequest& req) {
  return Run<errors::Result<SubscribeStreamResponse>>(ctx,
                                                      [&](const Context& c) { return next().SubscribeStream(c, req); });
}

errors::Result<ValidationResponse> CallObserver::ValidateAdmission(const Context& ctx, const AdmissionRequest& req) {
  return Run<errors::Result<ValidationResponse>>(ctx,
                                                 [&](const Context& c) { return next().ValidateAdmission(c, req); });
}

}  // namespace vontra::sdk::backend
