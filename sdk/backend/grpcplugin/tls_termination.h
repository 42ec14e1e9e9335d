// TlsTermination: the server side of mutual TLS for connections that gRPC cannot secure itself
// (the streams of a multiplexed session): the plugin's certificate and key, a required client
// certificate verified against the host's, TLS 1.2 or later and ALPN "h2". Made once; any thread
// may then start TLS sessions from it.
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "sdk/backend/grpcplugin/auto_mtls.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin {

class TlsTermination {
 public:
  // Presents `certificate` and accepts only clients whose certificate verifies against `clients`
  // (nobody when the pool is empty), as the socket listener's credentials do.
  static errors::Result<std::shared_ptr<TlsTermination>> Create(const ServerCertificate& certificate,
                                                                const CertificatePool& clients);
  ~TlsTermination();
  TlsTermination(const TlsTermination&) = delete;
  TlsTermination& operator=(const TlsTermination&) = delete;

  // A new server-side TLS session; the caller owns it (SSL_free).
  SSL* NewSession() const;

 private:
  explicit TlsTermination(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

}  // namespace vontra::sdk::backend::grpcplugin
