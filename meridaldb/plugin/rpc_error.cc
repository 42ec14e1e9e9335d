/*
 * Builds the error from the code and message of the gRPC status and, when its binary details parse
 * as a google.rpc.Status, from the type URL and bytes of each detail.
 */
#include "meridaldb/plugin/rpc_error.h"

#include <utility>
#include <vector>

#include "google/rpc/status.pb.h"

namespace vontra::meridaldb::plugin {

sdk::errors::Error RpcError(const grpc::Status& status) {
  if (status.ok()) return {};
  std::vector<sdk::errors::RpcStatusDetail> details;
  if (!status.error_details().empty()) {
    google::rpc::Status wire;
    // Details that do not parse are left out; the code and message still go through.
    if (wire.ParseFromString(status.error_details())) {
      details.reserve(wire.details_size());
      for (const auto& any : wire.details()) details.push_back({any.type_url(), any.value()});
    }
  }
  return sdk::errors::RpcStatus(static_cast<int>(status.error_code()), status.error_message(),
                                std::move(details));
}

}  // namespace vontra::meridaldb::plugin
