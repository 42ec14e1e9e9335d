// OpenSSL's error queue as an error value.
#pragma once

#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin {

// The most recent OpenSSL error, with `what` in front ("what: error text", or `what` alone when the
// queue is empty); clears the queue.
errors::Error OpenSslError(std::string_view what);

}  // namespace vontra::sdk::backend::grpcplugin
