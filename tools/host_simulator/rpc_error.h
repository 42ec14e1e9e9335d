// The host's view of a failed RPC: the status code, its message and its details as one error
// value, and the "errorSource" that a plugin attaches to whole-call failures of data calls. Pure
// functions; any thread.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

#include "sdk/errors/error.h"

namespace vontra::tools::host_simulator {

// An errors::RpcStatus error for a failed status (details unpacked from the status's
// google.rpc.Status); the empty error for OK.
sdk::errors::Error ErrorFromStatus(const grpc::Status& status);

// The "errorSource" metadata of a google.rpc.ErrorInfo detail in the chain; empty when none.
std::string ErrorSourceOf(const sdk::errors::Error& err);

// The RPC status code in the chain, or -1 when there is none.
int RpcCodeOf(const sdk::errors::Error& err);

}  // namespace vontra::tools::host_simulator
