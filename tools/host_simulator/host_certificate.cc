/*
 * Makes the host's key and self-signed certificate, converts the plugin's certificate to PEM, and
 * joins the two into gRPC channel credentials. The host's certificate has to exist before the
 * plugin starts, because it travels in the plugin's environment; the plugin's own arrives later,
 * in the handshake line. Errors come back as results.
 */
#include "tools/host_simulator/host_certificate.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "sdk/errors/error.h"
#include "sdk/tls/certificate.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;
namespace tls = sdk::tls;

namespace {

errors::Result<HostCertificate> MakeHostCertificate() {
  auto key = tls::NewEcKey("P-521");
  if (!key.ok()) return key.error();
  // Valid from 30 seconds ago for 262,980 hours, with a random serial below 2^128, as the host's.
  tls::CertificateSpec spec;
  spec.subject = {{"O", "Vontra host"}, {"CN", "localhost"}};
  // 262980 hours are 10957 days and 12 hours. The whole-day division would lose those 12 hours, so
  // they go in below as 43200 seconds.
  spec.valid_days = 262980 / 24;
  spec.valid_extra_seconds = (262980 % 24) * 3600;
  spec.extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                     {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
                     {NID_ext_key_usage, "clientAuth,serverAuth"},
                     {NID_subject_alt_name, "DNS:localhost"}};
  spec.digest = EVP_sha512();
  auto cert = tls::NewCertificate(key->get(), spec);
  if (!cert.ok()) return cert.error();

  auto key_pem = tls::PrivateKeyPem(key->get());
  if (!key_pem.ok()) return key_pem.error();
  auto cert_pem = tls::CertificatePem(cert->get());
  if (!cert_pem.ok()) return cert_pem.error();
  return HostCertificate{std::move(*key_pem), std::move(*cert_pem)};
}

}  // namespace

errors::Result<HostCertificate> GenerateHostCertificate() {
  auto made = MakeHostCertificate();
  if (!made.ok()) return errors::Wrapf(made.error(), "host certificate: {}", made.error());
  return made;
}

errors::Result<std::string> CertificatePemFromDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  tls::CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves `p` past what it read, so a `p` short of the end means extra bytes after the
  // certificate, which are refused too.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    // OpenSSL keeps errors in a queue per thread; left there, this one could be reported by a
    // later, unrelated call.
    ERR_clear_error();
    return errors::New("the plugin's certificate is not a DER X.509 certificate");
  }
  return tls::CertificatePem(cert.get());
}

std::shared_ptr<grpc::ChannelCredentials> MutualTlsCredentials(const HostCertificate& host,
                                                               const std::string& plugin_cert_pem) {
  grpc::SslCredentialsOptions options;
  // Setting the roots replaces gRPC's default ones, so a certificate from a public authority is
  // not accepted here.
  options.pem_root_certs = plugin_cert_pem;
  options.pem_private_key = host.key_pem;
  options.pem_cert_chain = host.cert_pem;
  return grpc::SslCredentials(options);
}

}  // namespace vontra::tools::host_simulator
