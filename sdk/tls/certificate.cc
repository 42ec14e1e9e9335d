/*
 * Builds X.509 certificates and elliptic-curve keys through OpenSSL and writes them as PEM text.
 * NewCertificate fills an empty certificate in steps: serial, validity, names and public key, then
 * extensions, and the signature last because it covers all the rest. New objects sit in owning
 * pointers, so an early error return frees them.
 */
#include "sdk/tls/certificate.h"

#include <openssl/pem.h>

#include "sdk/tls/openssl_error.h"

namespace vontra::sdk::tls {
namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // Copied by length: the bytes belong to the BIO and carry no terminating zero.
  return std::string(data, static_cast<std::size_t>(len));
}

errors::Error AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" are worked out from these two certificates, so the subject's public key
  // must be set before.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return OpenSslError("certificate extension");
  return {};
}

errors::Error SetSerial(X509* cert, long serial) {
  if (serial != 0) {
    if (ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) != 1) return OpenSslError("certificate serial number");
    return {};
  }
  BignumPtr random(BN_new());
  // The draw ranges from 0 to 2^128 - 1; a zero is drawn again.
  do {
    if (!random || BN_rand(random.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
      return OpenSslError("certificate serial number");
    }
  } while (BN_is_zero(random.get()));
  if (BN_to_ASN1_INTEGER(random.get(), X509_get_serialNumber(cert)) == nullptr) {
    return OpenSslError("certificate serial number");
  }
  return {};
}

}  // namespace

errors::Result<KeyPtr> NewEcKey(const char* curve) {
  KeyPtr key(EVP_EC_gen(curve));
  if (!key) return OpenSslError("generate key");
  return key;
}

errors::Result<CertPtr> NewCertificate(EVP_PKEY* key, const CertificateSpec& spec) {
  CertPtr cert(X509_new());
  // Versions count from zero: 2 means version 3, which extensions need.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return OpenSslError("new certificate");
  if (auto err = SetSerial(cert.get(), spec.serial)) return err;

  // Both ends count from now: with a backdate of 30 and one day, the span runs from 30 seconds ago
  // to 86400 seconds ahead.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -spec.backdate_seconds) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), spec.valid_days, spec.valid_extra_seconds, nullptr) == nullptr) {
    return OpenSslError("certificate validity");
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : spec.subject) {
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
      return OpenSslError("certificate subject");
    }
  }
  // A self-signed certificate is its own issuer, so its subject must be complete before the name
  // is copied.
  X509* issuer = spec.issuer != nullptr ? spec.issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
    return OpenSslError("certificate subject");
  }

  // Order matters: a self-signed authority key identifier reads the subject key identifier added
  // earlier.
  for (const auto& [nid, value] : spec.extensions) {
    if (auto err = AddExtension(cert.get(), issuer, nid, value)) return err;
  }

  EVP_PKEY* signer = spec.issuer_key != nullptr ? spec.issuer_key : key;
  if (X509_sign(cert.get(), signer, spec.digest) == 0) return OpenSslError("sign certificate");
  return cert;
}

errors::Result<std::string> CertificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return OpenSslError("encode certificate");
  return BioText(bio.get());
}

errors::Result<std::string> PrivateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSslError("encode private key");
  }
  return BioText(bio.get());
}

}  // namespace vontra::sdk::tls
