/*
 * Answers health checks through the handler and metrics collections from the gatherer. A health
 * result is copied onto the wire response with its status mapped case by case, while a collection
 * ignores its request and returns all gathered families as one encoded text. Errors from
 * conversion, the handler or the gatherer return before the response is touched.
 */
#include "sdk/backend/adapter/diagnostics_adapter.h"

#include <stdexcept>

#include "sdk/backend/adapter/convert_from_proto.h"
#include "sdk/metrics/text_format.h"

namespace vontra::sdk::backend {

errors::Error diagnosticsSDKAdapter::CheckHealth(const Context& ctx, const pluginv2::CheckHealthRequest& req,
                                                 pluginv2::CheckHealthResponse* resp) {
  if (!checkHealthHandler_) {
    // Answered before the request is converted, so a request that would fail conversion also gets
    // OK here.
    resp->set_status(pluginv2::CheckHealthResponse::OK);
    return {};
  }
  auto request = CheckHealthRequestFromProto(req);
  if (!request.ok()) return request.error();
  auto result = checkHealthHandler_->CheckHealth(ctx, *request);
  if (!result.ok()) return result.error();
  switch (result->Status) {
    case HealthStatusUnknown:
      resp->set_status(pluginv2::CheckHealthResponse::UNKNOWN);
      break;
    case HealthStatusOk:
      resp->set_status(pluginv2::CheckHealthResponse::OK);
      break;
    case HealthStatusError:
      resp->set_status(pluginv2::CheckHealthResponse::ERROR);
      break;
    // A new health status needs its own case above; until it has one, returning it throws instead
    // of producing an error result.
    default:
      // A status outside the enumeration is the handler's programming error.
      throw std::logic_error("unsupported protobuf health status type in sdk");
  }
  resp->set_message(result->Message);
  resp->set_jsondetails(result->JSONDetails);
  return {};
}

errors::Error diagnosticsSDKAdapter::CollectMetrics(const Context&, const pluginv2::CollectMetricsRequest&,
                                                    pluginv2::CollectMetricsResponse* resp) {
  auto families = metricGatherer_.Gather();
  if (!families.ok()) return families.error();
  resp->mutable_metrics()->set_prometheus(metrics::EncodeText(*families));
  return {};
}

}  // namespace vontra::sdk::backend
