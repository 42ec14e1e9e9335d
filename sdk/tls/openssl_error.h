// OpenSSL's error queue as an error value, one wording for every TLS user of the process (the
// RPC server's credentials, the outgoing HTTP client, the tools). Each thread has its own queue, so
// any thread may call these after a failed OpenSSL call of its own.
#pragma once

#include <string>
#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::tls {

// The text of the earliest queued OpenSSL error, or "unknown TLS failure" when the queue is empty;
// clears the queue.
std::string OpenSslErrorText();

// "what: " and OpenSslErrorText().
errors::Error OpenSslError(std::string_view what);

}  // namespace vontra::sdk::tls
