// How an error value becomes the status a served call ends with, and back. Pure functions; any
// thread may call them.
#pragma once

#include <grpcpp/support/status.h>

#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin {

// No error: OK. An error that carries an RPC status (anywhere in its chain) keeps that status's
// code and details; its message is the status's own description when the error is the status
// itself, else the whole error's message. Any other error: code 2 (Unknown) with its message.
grpc::Status ToGrpcStatus(const errors::Error& err);

// The status as an error value: no error for OK, else an RPC status error with the code, the
// message and the details of `status`.
errors::Error FromGrpcStatus(const grpc::Status& status);

}  // namespace vontra::sdk::backend::grpcplugin
