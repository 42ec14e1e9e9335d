#include "sdk/rpcstatus/rpc_status.h"

#include <utility>
#include <vector>

#include "google/rpc/status.pb.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// The trailer form of a status with details: a serialised google.rpc.Status.
std::string EncodeDetails(int code, const std::string& message, const std::vector<errors::RpcStatusDetail>& details) {
  if (details.empty()) return {};
  google::rpc::Status proto;
  proto.set_code(code);
  proto.set_message(message);
  for (const auto& d : details) {
    auto* any = proto.add_details();
    any->set_type_url(d.type_url);
    any->set_value(d.value);
  }
  return proto.SerializeAsString();
}

grpc::StatusCode ValidCode(int code) {
  if (code < 0 || code > grpc::StatusCode::UNAUTHENTICATED) return grpc::StatusCode::UNKNOWN;
  return static_cast<grpc::StatusCode>(code);
}

}  // namespace

grpc::Status ToGrpcStatus(const errors::Error& err) {
  if (!err) return grpc::Status::OK;
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  if (rpc == nullptr) return grpc::Status(grpc::StatusCode::UNKNOWN, err.Message());
  // A status whose code is OK carries no error: the call still has to fail.
  if (rpc->code() == grpc::StatusCode::OK) return grpc::Status(grpc::StatusCode::UNKNOWN, err.Message());
  const std::string& message = err.node() == rpc ? rpc->description() : err.Message();
  grpc::StatusCode code = ValidCode(rpc->code());
  return grpc::Status(code, message, EncodeDetails(code, message, rpc->details()));
}

errors::Error FromGrpcStatus(const grpc::Status& status) {
  if (status.ok()) return {};
  std::vector<errors::RpcStatusDetail> details;
  google::rpc::Status proto;
  if (!status.error_details().empty() && proto.ParseFromString(status.error_details())) {
    for (const auto& any : proto.details()) details.push_back({any.type_url(), any.value()});
  }
  return errors::RpcStatus(status.error_code(), status.error_message(), std::move(details));
}

}  // namespace vontra::sdk::backend::grpcplugin
