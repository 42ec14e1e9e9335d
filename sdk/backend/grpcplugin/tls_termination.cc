#include "sdk/backend/grpcplugin/tls_termination.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string_view>

#include "sdk/tls/openssl_error.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

constexpr unsigned char kH2[] = {'h', '2'};

// gRPC clients insist on "h2"; a client that offers something else gets no ALPN answer and
// finds out from its own checks.
int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
             void*) {
  // The client's list is a run of length-prefixed names. For "http/1.1" then "h2" inlen is 12: the
  // first entry has length 8 and moves i from 0 to 9, where length 2 ends exactly at 12 and
  // matches. A length that runs past the list stops the search before memcmp could read beyond it.
  for (unsigned int i = 0; i < inlen;) {
    const unsigned int len = in[i];
    if (i + 1 + len > inlen) break;
    if (len == sizeof kH2 && std::memcmp(in + i + 1, kH2, sizeof kH2) == 0) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// Every certificate of the PEM text into `store`.
errors::Error AddCertificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return tls::OpenSslError("client certificates");
  errors::Error err;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) != 1) err = tls::OpenSslError("client certificates");
    X509_free(cert);
    if (err) break;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return err;
}

}  // namespace

errors::Result<std::shared_ptr<TlsTermination>> TlsTermination::Create(const ServerCertificate& certificate,
                                                                       const CertificatePool& clients) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return tls::OpenSslError("TLS context");
  std::shared_ptr<TlsTermination> out(new TlsTermination(ctx));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return tls::OpenSslError("TLS version");

  BIO* cert_bio =
      BIO_new_mem_buf(certificate.certificate_pem.data(), static_cast<int>(certificate.certificate_pem.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cert_bio);
  const bool cert_ok = cert != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1;
  X509_free(cert);
  if (!cert_ok) return tls::OpenSslError("server certificate");

  BIO* key_bio =
      BIO_new_mem_buf(certificate.private_key_pem.data(), static_cast<int>(certificate.private_key_pem.size()));
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(key_bio);
  const bool key_ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  if (!key_ok) return tls::OpenSslError("server key");

  // Only the host's certificates are trusted: the store starts empty and nothing else is loaded.
  if (auto err = AddCertificates(SSL_CTX_get_cert_store(ctx), clients.pem)) return err;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, SelectH2, nullptr);
  return out;
}

TlsTermination::~TlsTermination() { SSL_CTX_free(ctx_); }

// The session holds its own reference to the context, so it may outlive this object. Null on
// failure, which the caller must check.
SSL* TlsTermination::NewSession() const { return SSL_new(ctx_); }

}  // namespace vontra::sdk::backend::grpcplugin
