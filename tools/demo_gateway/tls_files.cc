/*
 * Makes a fresh certificate authority and a localhost server certificate in memory, then writes
 * both and the server's key as PEM files. GenerateTlsFiles runs in a fixed order, since the server
 * certificate is signed with the authority's key, and it stops at the first error. The authority's
 * own key is not written out, so no further certificate can be signed by it later.
 */
#include "tools/demo_gateway/tls_files.h"

#include <fcntl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "sdk/tls/certificate.h"

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;
namespace tls = sdk::tls;

// Valid from an hour ago for a week: long enough for any demo, short enough to be thrown away.
tls::CertificateSpec ThrowAwaySpec(const char* common_name, long serial) {
  tls::CertificateSpec spec;
  spec.subject = {{"CN", common_name}};
  spec.serial = serial;
  spec.backdate_seconds = 3600;
  spec.valid_days = 7;
  return spec;
}

errors::Error WriteText(const std::string& path, bool secret, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) return errors::Errorf("cannot write {}", path);
  std::string_view rest = text;
  // write may take only part of the text, so the loop goes on with what is left. A failure breaks
  // out with `rest` not empty, which is how the check below learns of it.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close comes first in the condition, so the descriptor is closed on the failure path too.
  if (::close(fd) != 0 || !rest.empty()) return errors::Errorf("cannot write {}", path);
  return {};
}

}  // namespace

errors::Result<TlsFiles> GenerateTlsFiles(const std::string& dir) {
  auto ca_key = tls::NewEcKey("P-256");
  if (!ca_key.ok()) return ca_key.error();
  auto server_key = tls::NewEcKey("P-256");
  if (!server_key.ok()) return server_key.error();

  tls::CertificateSpec ca_spec = ThrowAwaySpec("demo gateway test authority", 1);
  ca_spec.extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"}};
  auto ca = tls::NewCertificate(ca_key->get(), ca_spec);
  if (!ca.ok()) return ca.error();

  tls::CertificateSpec server_spec = ThrowAwaySpec("localhost", 2);
  // These point into `ca` and `ca_key`, which must live until NewCertificate returns.
  server_spec.issuer = ca->get();
  server_spec.issuer_key = ca_key->get();
  // Clients match the host they dial against the subject alternative names, so another host name
  // or address needs an entry here.
  server_spec.extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"}};
  auto server = tls::NewCertificate(server_key->get(), server_spec);
  if (!server.ok()) return server.error();

  TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  auto ca_pem = tls::CertificatePem(ca->get());
  if (!ca_pem.ok()) return ca_pem.error();
  auto server_pem = tls::CertificatePem(server->get());
  if (!server_pem.ok()) return server_pem.error();
  auto key_pem = tls::PrivateKeyPem(server_key->get());
  if (!key_pem.ok()) return key_pem.error();
  // All the PEM texts exist by now, so an encoding error leaves the directory untouched.
  if (auto err = WriteText(files.ca_cert, false, *ca_pem)) return err;
  if (auto err = WriteText(files.server_cert, false, *server_pem)) return err;
  if (auto err = WriteText(files.server_key, true, *key_pem)) return err;
  return files;
}

errors::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Errorf("cannot read {}", path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vontra::tools::demo_gateway
