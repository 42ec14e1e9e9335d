/*
 * Checks the certificate helpers of the plugin handshake, using OpenSSL to read back what they
 * produce. A generated certificate is decoded from its PEM text and compared with its DER bytes,
 * its start time and its key. The pool parser then gets PEM text mixed with noise, and the
 * credentials are built with and without a pool. Certificates are generated inside the tests, so
 * no fixture files are needed.
 */
#include "sdk/backend/grpcplugin/auto_mtls.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

#include <gtest/gtest.h>

namespace vontra::sdk::backend::grpcplugin {
namespace {

TEST(GenerateServerCertificate, FreshValidNowAndMatchingItsKey) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(b.ok());
  // Two calls must not share a certificate.
  EXPECT_NE(a->certificate_der, b->certificate_der);

  // The BIO reads the string in place, so the string has to outlive it. The parsed certificate is
  // a separate object and stays valid after BIO_free.
  BIO* bio = BIO_new_mem_buf(a->certificate_pem.data(), static_cast<int>(a->certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  // The PEM and the DER of the handshake are the same certificate.
  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_X509 allocates the buffer itself, and OPENSSL_free has to
  // release it.
  const int len = i2d_X509(cert, &der);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)), a->certificate_der);
  OPENSSL_free(der);

  // Back-dated by 30 seconds: a host whose clock is slightly behind still accepts it.
  const std::time_t now = std::time(nullptr);
  // A start 30 seconds back lies before now - 25 and after now - 40. The second bound leaves
  // almost ten seconds between generating and checking.
  std::time_t early = now - 25;
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &early), 0);
  std::time_t too_early = now - 40;
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(cert), &too_early), 0);

  bio = BIO_new_mem_buf(a->private_key_pem.data(), static_cast<int>(a->private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EXPECT_EQ(X509_verify(cert, key), 1);  // self-signed
  EVP_PKEY_free(key);
  X509_free(cert);
}

TEST(ParseCertificatePool, KeepsEveryCertificateAndSkipsTheRest) {
  auto one = GenerateServerCertificate();
  auto two = GenerateServerCertificate();
  ASSERT_TRUE(one.ok() && two.ok());
  const std::string key_block = one->private_key_pem;
  // Still a well-formed PEM block, but its DER lacks a line of bytes.
  std::string broken = two->certificate_pem;
  const auto first_line = broken.find('\n') + 1;
  // Removes the second base64 line, 64 characters and its newline. The first line stays, so the
  // DER header still announces 48 bytes more than follow.
  broken.erase(broken.find('\n', first_line) + 1, 65);

  struct Case {
    std::string name;
    std::string pem;
    int count;
  };
  for (const Case& c : {Case{"empty", "", 0}, Case{"garbage", "not a certificate", 0}, Case{"key only", key_block, 0},
                        Case{"one", one->certificate_pem, 1},
                        Case{"two with noise", "junk\n" + one->certificate_pem + key_block + two->certificate_pem, 2},
                        Case{"one broken", broken + one->certificate_pem, 1}}) {
    SCOPED_TRACE(c.name);
    const CertificatePool pool = ParseCertificatePool(c.pem);
    EXPECT_EQ(pool.count, c.count);
    EXPECT_EQ(pool.pem.empty(), c.count == 0);
  }
}

TEST(MutualTlsServerCredentials, BuildsWithOrWithoutClientCertificates) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok());
  EXPECT_TRUE(MutualTlsServerCredentials(*cert, ParseCertificatePool(cert->certificate_pem)).ok());
  EXPECT_TRUE(MutualTlsServerCredentials(*cert, CertificatePool{}).ok());
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin
