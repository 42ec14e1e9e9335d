/*
 * Reduces a data query call to one status label, with the call's own error taking precedence over
 * the errors of single queries.
 */
#include "sdk/backend/records/request_status.h"

#include <algorithm>

#include "sdk/status/error_classification.h"

namespace vontra::sdk::backend {

status::RequestStatus RequestStatusFromQueryDataResponse(const QueryDataResponse* response, const errors::Error& err) {
  if (err) return status::RequestStatusFromError(err);
  status::RequestStatus worst = status::RequestStatusOK;
  if (response == nullptr) return worst;
  for (const auto& [ref_id, resp] : response->Responses) {
    if (!resp.Error) continue;
    // std::max and the early break rely on the enumerators ascending from OK through cancelled to
    // error.
    worst = std::max(
        worst, status::IsCancelledError(resp.Error) ? status::RequestStatusCancelled : status::RequestStatusError);
    if (worst == status::RequestStatusError) break;
  }
  return worst;
}

}  // namespace vontra::sdk::backend
