// The error of a failed RPC: turns a gRPC status into an errors::RpcStatusError, whose message reads
// "rpc error: code = <CodeName> desc = <message>", keeping its details. Stateless; any thread may
// call it.
#pragma once

#include <grpcpp/support/status.h>

#include "sdk/errors/kinds.h"

namespace vontra::meridaldb::plugin {

// No error for an OK status.
sdk::errors::Error RpcError(const grpc::Status& status);

}  // namespace vontra::meridaldb::plugin
