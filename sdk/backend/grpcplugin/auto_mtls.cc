#include "sdk/backend/grpcplugin/auto_mtls.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <utility>

#include "sdk/tls/certificate.h"
#include "sdk/tls/openssl_error.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

using tls::CertPtr;
using tls::KeyPtr;
using tls::OpenSslError;

// Self-signed for "localhost" over `key`, with the usages of a certificate authority that also
// serves and authenticates as a client, valid for 262,980 hours: 10,957 days and 12 hours.
errors::Result<CertPtr> SelfSignedCertificate(EVP_PKEY* key) {
  tls::CertificateSpec spec;
  spec.subject = {{"CN", "localhost"}};
  spec.valid_days = 10957;
  spec.valid_extra_seconds = 12 * 3600;
  spec.extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                     {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
                     {NID_ext_key_usage, "clientAuth,serverAuth"},
                     {NID_subject_alt_name, "DNS:localhost"},
                     {NID_subject_key_identifier, "hash"}};
  return tls::NewCertificate(key, spec);
}

}  // namespace

errors::Result<ServerCertificate> GenerateServerCertificate() {
  auto key = tls::NewEcKey("P-256");
  if (!key.ok()) return key.error();
  auto cert = SelfSignedCertificate(key->get());
  if (!cert.ok()) return cert.error();

  ServerCertificate out;
  auto pem = tls::CertificatePem(cert->get());
  if (!pem.ok()) return pem.error();
  out.certificate_pem = std::move(*pem);
  auto key_pem = tls::PrivateKeyPem(key->get());
  if (!key_pem.ok()) return key_pem.error();
  out.private_key_pem = std::move(*key_pem);

  const int der_len = i2d_X509(cert->get(), nullptr);
  if (der_len <= 0) return OpenSslError("encode certificate");
  out.certificate_der.resize(static_cast<std::size_t>(der_len));
  auto* p = reinterpret_cast<unsigned char*>(out.certificate_der.data());
  if (i2d_X509(cert->get(), &p) != der_len) return OpenSslError("encode certificate");
  return out;
}

CertificatePool ParseCertificatePool(std::string_view pem) {
  CertificatePool pool;
  tls::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return pool;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::string_view(name) == "CERTIFICATE") {
      const unsigned char* p = data;
      CertPtr cert(d2i_X509(nullptr, &p, len));
      if (cert) {
        if (auto text = tls::CertificatePem(cert.get()); text.ok()) {
          pool.pem += *text;
          ++pool.count;
        }
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return pool;
}

errors::Result<std::shared_ptr<grpc::ServerCredentials>> MutualTlsServerCredentials(
    const ServerCertificate& certificate, const CertificatePool& clients) {
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_key_cert_pairs.push_back({certificate.private_key_pem, certificate.certificate_pem});
  options.pem_root_certs = clients.pem;
  if (clients.count == 0) {
    // Without roots of our own the TLS library falls back to whatever it trusts by default. A
    // trust anchor whose key is thrown away at once accepts nobody, which is what an empty pool
    // must mean.
    auto key = tls::NewEcKey("P-256");
    if (!key.ok()) return key.error();
    auto anchor = SelfSignedCertificate(key->get());
    if (!anchor.ok()) return anchor.error();
    auto pem = tls::CertificatePem(anchor->get());
    if (!pem.ok()) return pem.error();
    options.pem_root_certs = std::move(*pem);
  }
  auto credentials = grpc::SslServerCredentials(options);
  if (!credentials) return errors::New("failed to create the TLS server credentials");
  return credentials;
}

}  // namespace vontra::sdk::backend::grpcplugin
