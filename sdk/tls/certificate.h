// Making X.509 certificates with OpenSSL: the plugin's own for automatic mutual TLS, and the
// throw-away ones of the host simulator and the demo gateway. Functions over values; any thread
// may call them.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/errors/result.h"
#include "sdk/tls/openssl_ptr.h"

namespace vontra::sdk::tls {

struct CertificateSpec {
  // Name entries of the subject in order, such as {"O", "..."}, {"CN", "localhost"}.
  std::vector<std::pair<std::string, std::string>> subject;
  // The issuing certificate and its key; both null for a self-signed certificate.
  X509* issuer = nullptr;
  EVP_PKEY* issuer_key = nullptr;
  // The serial number; 0 draws a random one below 2^128 (never 0).
  long serial = 0;
  // Valid from this many seconds ago, for valid_days and valid_extra_seconds from now.
  long backdate_seconds = 30;
  int valid_days = 0;
  long valid_extra_seconds = 0;
  // X.509 v3 extensions in the configuration syntax, such as {NID_basic_constraints, "critical,CA:TRUE"}.
  std::vector<std::pair<int, std::string>> extensions;
  const EVP_MD* digest = EVP_sha256();
};

// A new elliptic-curve key on `curve` ("P-256", "P-521").
errors::Result<KeyPtr> NewEcKey(const char* curve);

// A version 3 certificate for `key` as `spec` describes it, signed by the issuer's key (or `key`).
errors::Result<CertPtr> NewCertificate(EVP_PKEY* key, const CertificateSpec& spec);

// The PEM texts of a certificate and of a private key (unencrypted PKCS #8).
errors::Result<std::string> CertificatePem(X509* cert);
errors::Result<std::string> PrivateKeyPem(EVP_PKEY* key);

}  // namespace vontra::sdk::tls
