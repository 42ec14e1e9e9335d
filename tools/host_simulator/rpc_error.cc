/*
 * Turns a failed gRPC status into an error value, and reads the RPC code and the errorSource back
 * out of such a value by looking for an RpcStatusError in it.
 */
#include "tools/host_simulator/rpc_error.h"

#include "google/rpc/error_details.pb.h"
#include "sdk/errors/kinds.h"
#include "sdk/rpcstatus/rpc_status.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

errors::Error ErrorFromStatus(const grpc::Status& status) { return sdk::backend::grpcplugin::FromGrpcStatus(status); }

std::string ErrorSourceOf(const errors::Error& err) {
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  if (rpc == nullptr) return {};
  for (const auto& detail : rpc->details()) {
    if (detail.type_url != "type.googleapis.com/google.rpc.ErrorInfo") continue;
    google::rpc::ErrorInfo info;
    // A detail that does not parse or lacks the key is passed over, so the first ErrorInfo holding
    // an errorSource decides.
    if (!info.ParseFromString(detail.value)) continue;
    if (auto it = info.metadata().find("errorSource"); it != info.metadata().end()) return it->second;
  }
  return {};
}

int RpcCodeOf(const errors::Error& err) {
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  return rpc == nullptr ? -1 : rpc->code();
}

}  // namespace vontra::tools::host_simulator
