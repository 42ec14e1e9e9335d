// RequestStatus: the outcome of one call as logging, metrics and tracing label it. Pure functions
// over values; any thread may call them.
#pragma once

#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::status {

// Ordered: a worse outcome is a larger value.
enum RequestStatus : int {
  RequestStatusOK = 0,
  RequestStatusCancelled = 1,
  RequestStatusError = 2,
};

// "ok", "cancelled", "error"; empty for any other value.
std::string_view String(RequestStatus status);

// The outcome of a call that returned only `err`: no error is "ok", a cancellation "cancelled",
// anything else "error".
RequestStatus RequestStatusFromError(const errors::Error& err);

}  // namespace vontra::sdk::status
