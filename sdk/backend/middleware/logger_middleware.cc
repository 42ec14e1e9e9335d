/*
 * Brackets each observed call with a debug start line and a completion line at info or error
 * level. The logger is first bound to the call's context, then the next handler runs, and the
 * outcome it returns decides what is written. Data queries get an extra pass over their response
 * in between, which can also change the outcome. The factory copies the logger and the extraction
 * function into each link it makes.
 */
#include "sdk/backend/middleware/logger_middleware.h"

#include <chrono>

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/middleware/call_observer.h"
#include "sdk/log/time_format.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

constexpr const char* kNoResult = "both response and error are nil, but one must be provided";

class loggerMiddleware final : public CallObserver {
 public:
  loggerMiddleware(std::shared_ptr<Handler> next, log::LoggerPtr logger, ExtractLogParamsFn extract)
      : CallObserver(std::move(next)), logger_(std::move(logger)), extractLogParamsFn_(std::move(extract)) {}

 protected:
  void Observe(const Context& ctx, const Next& next) override {
    log::LoggerPtr logger = logger_->FromContext(ctx);
    log::Attributes extra;
    if (extractLogParamsFn_) extra = extractLogParamsFn_(ctx, PluginConfigFromContext(ctx));
    logger->Log(log::Level::Debug, "Plugin Request Started", extra);

    const auto start = std::chrono::steady_clock::now();
    Outcome& outcome = next(ctx);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // Comes before the status is read, so an error put in for a null response is part of the
    // outcome reported below. If the call already failed, the response is not looked at.
    if (outcome.query_data) {
      if (!outcome.err && outcome.response == nullptr) {
        outcome.err = errors::New(kNoResult);
      } else if (!outcome.err) {
        for (const auto& [ref_id, resp] : outcome.response->Responses) {
          if (!resp.Error) continue;
          logger->Error("Partial data response error", extra, "refID", ref_id, "status", int64_t(resp.Status), "error",
                        resp.Error, "statusSource", resp.ErrorSource.String());
        }
      }
    }

    const status::RequestStatus rs = outcome.RequestStatus();
    const log::Level level = rs == status::RequestStatusError ? log::Level::Error : log::Level::Info;
    // Leaves out just the completion line; the null response has been turned into an error by now,
    // whatever the log level.
    if (!logger->Enabled(level)) return;
    // Keys and values alternate in one flat list, so 8 more places fit the four pairs status,
    // duration, error and statusSource. No later line reads extra, so it can be moved from.
    log::Attributes attrs = std::move(extra);
    attrs.reserve(attrs.size() + 8);
    attrs.emplace_back("status");
    attrs.emplace_back(status::String(rs));
    attrs.emplace_back("duration");
    attrs.emplace_back(log::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    if (outcome.err) {
      attrs.emplace_back("error");
      attrs.emplace_back(outcome.err);
    }
    attrs.emplace_back("statusSource");
    attrs.emplace_back(status::ErrorSourceFromContext(ctx).String());
    logger->Log(level, "Plugin Request Completed", attrs);
  }

 private:
  log::LoggerPtr logger_;
  ExtractLogParamsFn extractLogParamsFn_;
};

}  // namespace

std::shared_ptr<const HandlerMiddleware> NewLoggerMiddleware(log::LoggerPtr logger,
                                                             ExtractLogParamsFn extractLogParamsFn) {
  return std::make_shared<HandlerMiddlewareFunc>([logger, extractLogParamsFn](std::shared_ptr<Handler> next) {
    return std::make_shared<loggerMiddleware>(std::move(next), logger, extractLogParamsFn);
  });
}

}  // namespace vontra::sdk::backend
