// Automatic mutual TLS between the host and the plugin: a fresh self-signed server certificate
// for each process, the pool of client certificates the host sends, and the server credentials
// that present the one and require the other. Functions over values; any thread may call them.
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin {

struct ServerCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
  std::string certificate_der;  // what the handshake line carries
};

// A self-signed certificate authority for "localhost" (common name and DNS name) over a new
// ECDSA P-256 key: random serial below 2^128, valid from 30 seconds ago for 262,980 hours, key
// usages digital signature, key encipherment, key agreement and certificate signing, extended
// key usages client and server authentication.
errors::Result<ServerCertificate> GenerateServerCertificate();

struct CertificatePool {
  std::string pem;  // every certificate found, re-encoded
  int count = 0;
};

// The certificates in PEM text; other blocks and certificates that do not parse are skipped.
CertificatePool ParseCertificatePool(std::string_view pem);

// Serves TLS 1.2 or later with `certificate`, requires a client certificate and accepts only one
// that verifies against `clients` (none when the pool is empty).
errors::Result<std::shared_ptr<grpc::ServerCredentials>> MutualTlsServerCredentials(
    const ServerCertificate& certificate, const CertificatePool& clients);

}  // namespace vontra::sdk::backend::grpcplugin
