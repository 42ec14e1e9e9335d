// Test certificates for the demo gateway and its token service: a throw-away certificate authority
// and a server certificate for localhost, 127.0.0.1 and ::1, made with OpenSSL when asked (keys are
// never kept in the source tree). Any thread may call it; each call makes new keys.
#pragma once

#include <string>

#include "sdk/errors/result.h"

namespace vontra::tools::demo_gateway {

struct TlsFiles {
  std::string ca_cert;      // PEM: the authority that clients trust
  std::string server_cert;  // PEM: the server's certificate
  std::string server_key;   // PEM: the server's private key (mode 0600)
};

// Writes ca.pem, server.pem and server-key.pem into `dir` (which must exist) and returns their
// paths.
sdk::errors::Result<TlsFiles> GenerateTlsFiles(const std::string& dir);

// The whole content of a file.
sdk::errors::Result<std::string> ReadFile(const std::string& path);

}  // namespace vontra::tools::demo_gateway
