// The handshake with the host: the magic-cookie check, the choice of the application protocol
// version and the one line the plugin prints on standard output once it serves. Pure functions
// over values; any thread may call them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vontra::sdk::backend::grpcplugin {

// The first field of the handshake line: the version of the handshake itself.
inline constexpr int kCoreProtocolVersion = 1;

struct HandshakeConfig {
  int ProtocolVersion = 0;  // the application protocol version the plugin set is offered under
  std::string MagicCookieKey;
  std::string MagicCookieValue;
};

// What a plugin started by hand prints on standard error before it exits with status 1.
inline constexpr std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// True when the cookie variable is set to exactly the configured value.
bool MagicCookieMatches(const HandshakeConfig& config, const char* value);

struct NegotiatedVersion {
  int version = 0;
  // One "server sent invalid plugin version %q" complaint per list entry that is not a decimal
  // integer, run together without line breaks, for standard error.
  std::string complaints;
};

// Picks the highest of `supported` that the host offers in `offered` (the comma-separated list of
// PLUGIN_PROTOCOL_VERSIONS; nullopt when the variable is unset). When none matches, the lowest
// supported version is used and the host decides. `supported` must not be empty.
NegotiatedVersion NegotiateProtocolVersion(std::optional<std::string_view> offered, std::span<const int> supported);

struct HandshakeLine {
  int core_version = kCoreProtocolVersion;
  int app_version = 0;
  std::string network;                 // "unix"
  std::string address;                 // the socket path
  std::string protocol;                // "grpc"
  std::string server_certificate_der;  // empty without mutual TLS
  bool multiplex = false;              // appends the seventh field "true"
};

// The six (or seven) fields joined by "|" and a final line feed. The certificate is written in
// standard base64 without padding.
std::string FormatHandshakeLine(const HandshakeLine& line);

// Standard base64 without "=" padding.
std::string Base64RawStdEncode(std::string_view bytes);

}  // namespace vontra::sdk::backend::grpcplugin
