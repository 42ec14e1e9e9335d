/*
 * Runs a data query with a recorder attached to its context, then adds the recorded HTTP traffic
 * to the response as an extra frame. Without the header, or when nothing usable was recorded, the
 * query's own result is returned untouched.
 */
#include "sdk/backend/middleware/har_capture_middleware.h"

#include "sdk/backend/records/base_handler.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/httpclient/har_recorder.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend {
namespace {

constexpr const char* kCaptureHeader = "X-Vontra-HAR-Capture";
constexpr const char* kReservedPrefix = "__har__";

class harCaptureHandler final : public BaseHandler {
 public:
  using BaseHandler::BaseHandler;

  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override {
    auto header = req.Headers.find(kCaptureHeader);
    // Only the exact value "true" turns capture on.
    if (header == req.Headers.end() || header->second != "true") return next().QueryData(ctx, req);

    // A new recorder for each call keeps the requests of concurrent queries apart.
    auto recorder = std::make_shared<httpclient::HARRecorder>();
    Context capture_ctx = httpclient::WithContextualMiddleware(ctx, httpclient::NewHARCaptureMiddleware(recorder));
    capture_ctx = httpclient::WithHARRecorder(capture_ctx, recorder);
    auto result = next().QueryData(capture_ctx, req);
    if (recorder->Empty()) return result;
    auto har = recorder->Render();
    // A failed rendering costs only the archive, not the query's result.
    if (!har.ok()) return result;

    // A data source with UID abc gives __har__abc; without data source settings the prefix stands
    // alone.
    std::string ref_id = kReservedPrefix;
    if (const auto& settings = req.PluginContext.DataSourceInstanceSettings) ref_id += settings->UID;
    // The plugin's response is extended in place. A failed call or a null response has none, so a
    // new one is made to carry the frame.
    std::shared_ptr<QueryDataResponse> response =
        result.ok() && *result ? *result : std::make_shared<QueryDataResponse>();
    if (response->Responses.contains(ref_id)) {
      log::FromContext(ctx)->Warn(
          "HAR capture: reserved refID already used by the plugin response; skipping capture frame to avoid "
          "overwriting real data",
          "refID", ref_id);
      return result;
    }
    data::AnyJSON::Object custom = {{"har", data::AnyJSON(std::move(*har))}};
    // A failed query is returned as a response from here on, so its error has to travel inside: as
    // text in the frame's metadata and as the Error of the captured entry.
    if (!result.ok()) custom.emplace("queryError", data::AnyJSON(result.error().Message()));
    auto frame = data::NewFrame(ref_id);
    auto meta = std::make_shared<data::FrameMeta>();
    meta->Custom = data::AnyJSON(std::move(custom));
    frame->SetMeta(std::move(meta));
    DataResponse captured;
    captured.Frames.push_back(std::move(frame));
    captured.Error = result.error();
    response->Responses.emplace(std::move(ref_id), std::move(captured));
    return response;
  }
};

}  // namespace

std::shared_ptr<const HandlerMiddleware> NewHARCaptureMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<harCaptureHandler>(std::move(next)); });
}

}  // namespace vontra::sdk::backend
