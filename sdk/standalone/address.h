// The standalone server's TCP address: where it comes from (the address variable, or a free port
// on the loopback interface), whether it is reachable only from this machine, and how the RPC
// server listens on it. Stateless; any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

// "VT_PLUGIN_GRPC_ADDRESS_" and the plugin ID in upper case with every "-" made "_".
std::string AddressVariableName(std::string_view pluginID);

// The address variable's value when it is set, also when it is set to an empty text.
std::optional<std::string> AddressFromEnvironment(std::string_view pluginID);

// "127.0.0.1:<port>" with a port the system had free a moment ago. Fails with "get free port: %w".
errors::Result<std::string> FreeLoopbackAddress();

// No error when `address` can stand in a handshake line as a TCP address: "host:port" with a
// decimal port from 1 to 65535 and a host that is empty (every interface), a DNS name, an IPv4
// address or an IPv6 address in brackets. Fails with "invalid standalone address %q: want
// host:port" otherwise (a bar or a line break, say, would add fields or lines to the handshake).
errors::Error CheckAddress(std::string_view address);

// True when `address` ("host:port") can only be reached from this machine: "localhost", 127.0.0.0/8
// or ::1. An empty host (":7777") listens on every interface and is not.
bool IsLoopbackAddress(std::string_view address);

// The address in the form the RPC server listens on; an empty host means every interface.
std::string ListenTarget(std::string_view address);

}  // namespace vontra::sdk::standalone
