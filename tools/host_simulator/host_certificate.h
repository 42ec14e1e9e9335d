// The host's half of automatic mutual TLS: a fresh key and self-signed certificate made the way
// the host makes its own (ECDSA P-521, CN and DNS name "localhost", a CA for client and server
// use), and the channel credentials that trust exactly the plugin's certificate. Any thread.
#pragma once

#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>

#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

struct HostCertificate {
  std::string key_pem;
  std::string cert_pem;  // what goes into PLUGIN_CLIENT_CERT
};

// A new key pair and certificate; each call makes new keys.
sdk::errors::Result<HostCertificate> GenerateHostCertificate();

// The PEM form of a DER certificate (the handshake carries DER); an error when it does not parse.
sdk::errors::Result<std::string> CertificatePemFromDer(const std::string& der);

// TLS credentials that present `host` and trust only `plugin_cert_pem`.
std::shared_ptr<grpc::ChannelCredentials> MutualTlsCredentials(const HostCertificate& host,
                                                               const std::string& plugin_cert_pem);

}  // namespace vontra::tools::host_simulator
