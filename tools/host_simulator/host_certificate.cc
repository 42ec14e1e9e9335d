/*
 * Makes the key and certificate the host presents to a plugin, and turns the plugin's own
 * certificate into something gRPC can trust. GenerateHostCertificate builds and signs a
 * certificate in memory and returns it with its key as PEM, CertificatePemFromDer converts the
 * plugin's DER, and MutualTlsCredentials takes both results. The OpenSSL objects sit in owning
 * pointers, so an early return frees them.
 */
#include "tools/host_simulator/host_certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sdk/errors/error.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

namespace {

// The free function is a template argument, so the deleter has no state and each pointer type
// below is tied to its own OpenSSL free call.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Num = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Reports the oldest entry in this thread's OpenSSL error queue, then empties the queue so that a
// later failure does not pick up a leftover. With an empty queue the text stays "unknown error".
errors::Error OpenSslError(const char* what) {
  char text[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return errors::Errorf("host certificate: {}: {}", what, text);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so ext is freed here whether or not it was added.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

errors::Result<HostCertificate> GenerateHostCertificate() {
  Key key(EVP_EC_gen("P-521"));
  if (!key) return OpenSslError("generating the key");

  Cert cert(X509_new());
  if (!cert) return OpenSslError("allocating the certificate");
  // The version field counts from zero: 2 means X.509 version 3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  // A random serial below 2^128, as the host uses.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return OpenSslError("drawing the serial number");
  Num serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // This writes into the serial number object the certificate already owns, so no separate set
  // call follows.
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return OpenSslError("setting the serial number");
  }
  // Valid from 30 seconds ago for 262,980 hours.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  // 262980 hours are 10957 days and 12 hours, so the call gets 10957 days and 43200 seconds,
  // counted from the current time.
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 262980 / 24, (262980 % 24) * 3600, nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vontra host"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The issuer is a copy of the subject, so both name entries have to be in place before this.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return OpenSslError("adding the extensions");
  }
  // The signature covers everything set above, so signing comes last; a field changed afterwards
  // would make it invalid. X509_sign returns the signature's size, or 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) return OpenSslError("signing");

  HostCertificate out;
  Bio key_bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so key_pem holds the key in the clear and must stay out of
  // logs.
  if (!PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    return OpenSslError("writing the key");
  }
  out.key_pem = BioText(key_bio.get());
  Bio cert_bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(cert_bio.get(), cert.get())) return OpenSslError("writing the certificate");
  out.cert_pem = BioText(cert_bio.get());
  return out;
}

errors::Result<std::string> CertificatePemFromDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past the bytes it read, so a p short of the end means trailing data, which is
  // refused as well.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return errors::New("the plugin's certificate is not a DER X.509 certificate");
  }
  Bio bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(bio.get(), cert.get())) return OpenSslError("writing the plugin's certificate");
  return BioText(bio.get());
}

std::shared_ptr<grpc::ChannelCredentials> MutualTlsCredentials(const HostCertificate& host,
                                                               const std::string& plugin_cert_pem) {
  grpc::SslCredentialsOptions options;
  // gRPC falls back to its default roots when this is empty, so the caller has to pass a real
  // certificate.
  options.pem_root_certs = plugin_cert_pem;
  options.pem_private_key = host.key_pem;
  options.pem_cert_chain = host.cert_pem;
  return grpc::SslCredentials(options);
}

}  // namespace vontra::tools::host_simulator
