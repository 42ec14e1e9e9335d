/*
 * Makes a short-lived test authority and a server certificate signed by it, writes them as PEM
 * files, and reads such files back as text. GenerateTlsFiles creates both keys, calls MakeCert for
 * the authority and then for the server, and writes files only once both certificates exist.
 * OpenSSL objects are held by unique_ptr, so early returns free them.
 */
#include "tools/demo_gateway/tls_files.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* c) const { X509_free(c); }
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

// Takes the oldest entry from the thread's OpenSSL error queue, so call it right after the failing
// call.
errors::Error OpenSslError(const char* what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return errors::Errorf("{}: {}", what, buf);
}

errors::Error AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context starts uninitialized and X509V3_set_ctx does not set its config database, so that
  // is cleared here.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return OpenSslError("adding a certificate extension");
  return {};
}

// With a null issuer and issuer_key the certificate is self-signed. The caller keeps ownership of
// the keys and the issuer.
errors::Result<std::unique_ptr<X509, Free>> MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer,
                                                     EVP_PKEY* issuer_key, long serial, bool ca) {
  std::unique_ptr<X509, Free> cert(X509_new());
  if (!cert) return OpenSslError("making a certificate");
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates clocks that run slightly behind. The certificate expires after
  // seven days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The subject must be filled in by now, because a self-signed certificate copies its issuer name
  // from itself.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  errors::Error err;
  if (ca) {
    if (!err) err = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    if (!err) err = AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!err) err = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    if (!err) err = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    if (!err) err = AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    if (!err) err = AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!err) err = AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  if (err) return err;
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature size, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return OpenSslError("signing a certificate");
  }
  return cert;
}

errors::Error WritePem(const std::string& path, bool secret, const std::function<int(FILE*)>& write) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) return errors::Errorf("cannot write {}", path);
  FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    return errors::Errorf("cannot write {}", path);
  }
  const int ok = write(f);
  // fclose runs first, so the file is closed even if writing failed, and an error while flushing,
  // such as a full disk, is reported.
  if (std::fclose(f) != 0 || ok != 1) return errors::Errorf("cannot write {}", path);
  return {};
}

}  // namespace

// The directory must already exist, and files of the same names are overwritten. The authority's
// key is never written out, so no further certificates can be signed with it after the return.
errors::Result<TlsFiles> GenerateTlsFiles(const std::string& dir) {
  std::unique_ptr<EVP_PKEY, Free> ca_key(EVP_EC_gen("P-256"));
  std::unique_ptr<EVP_PKEY, Free> server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return OpenSslError("making a key");
  auto ca = MakeCert(ca_key.get(), "demo gateway test authority", nullptr, nullptr, 1, true);
  if (!ca.ok()) return ca.error();
  auto server = MakeCert(server_key.get(), "localhost", ca->get(), ca_key.get(), 2, false);
  if (!server.ok()) return server.error();

  TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  if (auto err = WritePem(files.ca_cert, false, [&](FILE* f) { return PEM_write_X509(f, ca->get()); })) return err;
  if (auto err = WritePem(files.server_cert, false, [&](FILE* f) { return PEM_write_X509(f, server->get()); })) {
    return err;
  }
  if (auto err = WritePem(files.server_key, true, [&](FILE* f) {
        // Without a cipher the key is written unencrypted, so the server can load it without a
        // passphrase.
        return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      })) {
    return err;
  }
  return files;
}

// An empty file gives an empty string, not an error.
errors::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Errorf("cannot read {}", path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vontra::tools::demo_gateway
