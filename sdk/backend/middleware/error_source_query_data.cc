/*
 * Runs the query first, then walks the responses by reference and completes the failed ones in
 * place, so the caller gets the same response object with its gaps filled.
 */
#include "sdk/backend/middleware/error_source_query_data.h"

#include "sdk/status/error_classification.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {

errors::Result<std::shared_ptr<QueryDataResponse>> ErrorSourceQueryData(const Context& ctx, const QueryDataRequest& req,
                                                                        QueryDataHandler& next) {
  auto result = next.QueryData(ctx, req);
  if (!result.ok()) return status::handleDownstreamError(ctx, result.error());
  const std::shared_ptr<QueryDataResponse>& response = result.value();
  // A null response without an error passes through untouched; the request logger further out
  // turns it into an error.
  if (!response) return result;

  bool any_downstream = false;
  bool any_plugin = false;
  for (auto& [ref_id, resp] : response->Responses) {
    if (!resp.Error) continue;
    // A valid source set by the plugin is kept and counts in the tally below.
    if (!resp.ErrorSource.IsValid()) {
      resp.ErrorSource = status::IsDownstreamError(resp.Error) ? status::SourceDownstream : status::SourcePlugin;
    }
    if (!resp.Status.IsValid()) resp.Status = status::statusFromError(resp.Error);
    if (resp.ErrorSource == status::SourceDownstream) {
      any_downstream = true;
    } else {
      any_plugin = true;
    }
  }

  // One plugin failure keeps the call's source at "plugin".
  if (any_downstream && !any_plugin) {
    if (errors::Error failed = status::WithSource(ctx, status::SourceDownstream)) {
      return errors::Wrapf(failed, "failed to set downstream status source: {}", failed);
    }
  }
  return result;
}

}  // namespace vontra::sdk::backend
