/*
 * Tests the making of X.509 certificates and the reporting of OpenSSL failures. Keys and
 * certificates are made in memory, and a leaf is checked with OpenSSL's own verifier against its
 * issuer and against a namesake with another key. The second test provokes a bad extension and
 * looks at the error text and at OpenSSL's error queue, which is kept per thread and so is shared
 * by the calls in a test.
 */
#include "sdk/tls/certificate.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "sdk/tls/openssl_error.h"

namespace vontra::sdk::tls {
namespace {

// No issuer is set, so the certificate is signed with its own key. CA:TRUE and keyCertSign are
// what let the verifier accept it as the signer of another certificate.
CertificateSpec Authority(const char* name) {
  CertificateSpec spec;
  spec.subject = {{"CN", name}};
  spec.valid_days = 1;
  spec.extensions = {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign"}};
  return spec;
}

// Whether `cert` verifies against `root` alone.
bool Verifies(X509* cert, X509* root) {
  // The store takes its own reference to the root, and the context borrows the store. Declaring
  // the context second means it is freed first.
  std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
  X509_STORE_add_cert(store.get(), root);
  X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
  const bool ok = X509_verify_cert(ctx.get()) == 1;
  // A failed verification can leave entries in the error queue, and they would turn up in a later
  // caller's message.
  ERR_clear_error();
  return ok;
}

TEST(CertificateTest, IssuedCertificateVerifiesAgainstItsIssuerOnly) {
  auto ca_key = NewEcKey("P-256");
  auto other_key = NewEcKey("P-256");
  auto leaf_key = NewEcKey("P-256");
  ASSERT_TRUE(ca_key.ok() && other_key.ok() && leaf_key.ok());
  auto ca = NewCertificate(ca_key->get(), Authority("test authority"));
  auto other = NewCertificate(other_key->get(), Authority("test authority"));
  ASSERT_TRUE(ca.ok() && other.ok());

  CertificateSpec leaf_spec;
  leaf_spec.subject = {{"O", "Tests"}, {"CN", "localhost"}};
  // The issuer and its key are passed as raw pointers, so their owners must outlive the
  // NewCertificate call.
  leaf_spec.issuer = ca->get();
  leaf_spec.issuer_key = ca_key->get();
  leaf_spec.serial = 7;
  leaf_spec.valid_days = 1;
  leaf_spec.extensions = {{NID_subject_alt_name, "DNS:localhost"}};
  auto leaf = NewCertificate(leaf_key->get(), leaf_spec);
  ASSERT_TRUE(leaf.ok()) << leaf.error().Message();

  EXPECT_TRUE(Verifies(leaf->get(), ca->get()));
  // Same subject name, other key: the signature must not pass.
  EXPECT_FALSE(Verifies(leaf->get(), other->get()));
  EXPECT_EQ(ASN1_INTEGER_get(X509_get_serialNumber(leaf->get())), 7);
  char subject[128];
  X509_NAME_oneline(X509_get_subject_name(leaf->get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Tests/CN=localhost");
  X509_NAME_oneline(X509_get_issuer_name(leaf->get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=test authority");
  // A self-signed certificate without a serial of its own gets a random, non-zero one.
  EXPECT_NE(ASN1_INTEGER_get(X509_get_serialNumber(ca->get())), 0);
}

TEST(CertificateTest, ABadExtensionIsAnErrorWithOpenSslsReason) {
  auto key = NewEcKey("P-256");
  ASSERT_TRUE(key.ok());
  CertificateSpec spec = Authority("x");
  // This replaces the valid extensions from Authority, so the unknown usage name is the only thing
  // wrong with the spec.
  spec.extensions = {{NID_key_usage, "noSuchUsage"}};
  auto cert = NewCertificate(key->get(), spec);
  ASSERT_FALSE(cert.ok());
  EXPECT_TRUE(cert.error().Message().starts_with("certificate extension: error:")) << cert.error().Message();
  EXPECT_EQ(ERR_peek_error(), 0u);  // the queue is left empty for the next caller
  // With the queue empty there is no reason to quote, so the fixed text is used. This relies on
  // the check above having found nothing queued.
  EXPECT_EQ(OpenSslError("TLS set-up failed").Message(), "TLS set-up failed: unknown TLS failure");
}

}  // namespace
}  // namespace vontra::sdk::tls
