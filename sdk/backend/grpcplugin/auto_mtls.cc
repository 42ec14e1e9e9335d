/*
 * Creates and parses X.509 certificates with OpenSSL and builds gRPC server credentials from them.
 * A generated certificate is signed with its own new key and returned both as PEM, which the
 * credentials take, and as DER. The client pool is re-encoded certificate by certificate into one
 * PEM text, which becomes the roots that clients must verify against. OpenSSL objects are held in
 * unique_ptrs with their matching free functions, so the many early error returns release them.
 */
#include "sdk/backend/grpcplugin/auto_mtls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

#include "sdk/backend/grpcplugin/openssl_error.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// 262,980 hours: 10,957 days and 12 hours.
constexpr int kValidDays = 10957;
// X509_time_adj_ex takes days and seconds separately: 10957 * 24 = 262968 hours, and these are the
// remaining 12.
constexpr long kValidExtraSeconds = 12 * 3600;
// Lets a peer whose clock runs up to 30 seconds behind accept a certificate made just now.
constexpr long kBackdateSeconds = 30;

// The free function is a template argument, so the deleter carries no state and needs no
// constructor argument.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// BIO_get_mem_data only lends the buffer, which dies with the BIO, so the bytes are copied out by
// length.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

errors::Result<std::string> CertificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return OpenSslError("encode certificate");
  return BioText(bio.get());
}

// The certificate is passed as both issuer and subject because it signs itself. The "hash" value
// of the subject key identifier is computed from the certificate's public key, so the key must be
// set before this is called.
errors::Error AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so the extension still belongs to this function; -1 appends it at
  // the end.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return OpenSslError("certificate extension");
  return {};
}

// Self-signed for "localhost" over `key`, with the usages of a certificate authority that also
// serves and authenticates as a client.
errors::Result<CertPtr> SelfSignedCertificate(EVP_PKEY* key) {
  CertPtr cert(X509_new());
  // X.509 numbers its versions from zero: 2 means version 3, the one that has extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return OpenSslError("new certificate");

  BignumPtr serial(BN_new());
  // All 128 bits are random and the top ones may be zero, so a draw lies between 0 and 2^128 - 1.
  // Zero is drawn again, because a serial number must be positive.
  do {
    if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
      return OpenSslError("certificate serial number");
    }
  } while (BN_is_zero(serial.get()));
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return OpenSslError("certificate serial number");
  }

  // Both ends are counted from the current time, so the whole span is 262,980 hours plus the 30
  // seconds.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, kValidExtraSeconds, nullptr) == nullptr) {
    return OpenSslError("certificate validity");
  }

  // The name is owned by the certificate and must not be freed. It has to be filled before
  // X509_set_issuer_name, which copies it; equal subject and issuer mark the certificate as
  // self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
    return OpenSslError("certificate subject");
  }

  for (auto [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
        std::pair{NID_ext_key_usage, "clientAuth,serverAuth"}, std::pair{NID_subject_alt_name, "DNS:localhost"},
        std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto err = AddExtension(cert.get(), nid, value)) return err;
  }

  // Signing comes last because the signature covers every field and extension set above. The call
  // returns the signature's length, so zero is the failure value.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return OpenSslError("sign certificate");
  return cert;
}

}  // namespace

errors::Result<ServerCertificate> GenerateServerCertificate() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return OpenSslError("generate key");
  auto cert = SelfSignedCertificate(key.get());
  if (!cert.ok()) return cert.error();

  ServerCertificate out;
  auto pem = CertificatePem(cert->get());
  if (!pem.ok()) return pem.error();
  out.certificate_pem = std::move(*pem);

  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!key_bio || PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSslError("encode private key");
  }
  out.private_key_pem = BioText(key_bio.get());

  // With a null output i2d_X509 only reports the length, which sizes the string for the second
  // call.
  const int der_len = i2d_X509(cert->get(), nullptr);
  if (der_len <= 0) return OpenSslError("encode certificate");
  out.certificate_der.resize(static_cast<std::size_t>(der_len));
  // i2d_X509 moves the pointer it is given past the written bytes, so it gets this local one.
  auto* p = reinterpret_cast<unsigned char*>(out.certificate_der.data());
  if (i2d_X509(cert->get(), &p) != der_len) return OpenSslError("encode certificate");
  return out;
}

CertificatePool ParseCertificatePool(std::string_view pem) {
  CertificatePool pool;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return pool;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Reads the next block of whatever type and allocates all three buffers, which are freed at
    // the end of each turn. Failure, including the end of the text, ends the loop.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::string_view(name) == "CERTIFICATE") {
      // d2i_X509 advances its pointer, so a copy is passed and data still points to the start for
      // OPENSSL_free.
      const unsigned char* p = data;
      CertPtr cert(d2i_X509(nullptr, &p, len));
      if (cert) {
        if (auto text = CertificatePem(cert.get()); text.ok()) {
          pool.pem += *text;
          ++pool.count;
        }
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // Clearing also removes what unparsable certificates left in this thread's error queue, where a
  // later OpenSSL call's error report could pick it up.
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
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return OpenSslError("generate key");
    auto anchor = SelfSignedCertificate(key.get());
    if (!anchor.ok()) return anchor.error();
    auto pem = CertificatePem(anchor->get());
    if (!pem.ok()) return pem.error();
    options.pem_root_certs = std::move(*pem);
  }
  auto credentials = grpc::SslServerCredentials(options);
  if (!credentials) return errors::New("failed to create the TLS server credentials");
  return credentials;
}

}  // namespace vontra::sdk::backend::grpcplugin
