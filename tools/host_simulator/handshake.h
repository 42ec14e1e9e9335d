// The host's reading of the plugin's handshake line: the bar-separated fields that say where the
// plugin listens and, with automatic mutual TLS, which certificate it serves with. A plugin prints
// six (or, multiplexing, seven); a locator pointing at a standalone server prints five.
// Pure functions over values; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

// The host's side of the handshake: the cookie it sets and the versions it accepts.
inline constexpr char kMagicCookieKey[] = "vontra_plugin_type";
inline constexpr char kMagicCookieValue[] = "datasource";
inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kAppProtocolVersion = 2;

struct Handshake {
  std::string line;  // as printed, without the line feed
  int core_version = 0;
  int app_version = 0;
  std::string network;          // "unix" (or "tcp")
  std::string address;          // socket path, or host:port (or :port) for tcp
  std::string protocol;         // "grpc"
  std::string server_cert_der;  // the plugin's certificate (DER), empty without TLS
  bool multiplex = false;       // seventh field present and true
  // Five fields: a locator's line. The address is a standalone server's, which serves without
  // TLS and without the host's connection services (health, broker, stdio, controller).
  bool standalone = false;

  // The gRPC target for the address ("unix:/path" or "host:port"; ":port" is loopback's).
  std::string Target() const;
};

// Parses and checks one handshake line. `expect_app_version` is the version the host offered;
// a line that names another one, an unknown network or transport, or a certificate that is not
// base64, is refused with a message naming the field.
sdk::errors::Result<Handshake> ParseHandshake(std::string_view line, int expect_app_version = kAppProtocolVersion);

// Standard base64, with or without its padding; an error on any other character.
sdk::errors::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace vontra::tools::host_simulator
