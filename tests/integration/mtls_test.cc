// Automatic mutual TLS as the host drives it: it sends its certificate in PLUGIN_CLIENT_CERT,
// takes the plugin's certificate from the handshake line and connects with both.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/integration/plugin_under_test.h"

namespace vontra::integration {
namespace {

using ::testing::HasSubstr;

struct KeyPair {
  std::string key_pem;
  std::string cert_pem;
};

// Yields an empty string when the file cannot be opened, without raising an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A host certificate as the host makes its own: P-521, self-signed, for localhost.
KeyPair HostCertificate(const TempDir& dir, const std::string& name) {
  // The name keeps the files of several pairs apart in one directory.
  const std::string key = dir.path() + "/" + name + ".key";
  const std::string cert = dir.path() + "/" + name + ".crt";
  // Runs through the shell with unquoted paths, so the directory and the name must be free of
  // spaces and shell characters. -nodes leaves the key unencrypted, since no passphrase is handed
  // to gRPC later.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -nodes -days 2 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign "
      "-addext extendedKeyUsage=clientAuth,serverAuth -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return {ReadFile(key), ReadFile(cert)};
}

// Standard base64 that may lack its padding; nullopt on any other character.
std::optional<std::string> DecodeBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Collects six bits per character and emits a byte once eight are waiting. "TQ" gives 19 and 16,
  // so bits is 19 * 64 + 16 = 1232; shifted right by 4 that is 77, "M", and the four bits left
  // over are dropped. Bytes already emitted stay in the high bits, where the mask hides them until
  // they shift out.
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned int>(pos);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string PemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // Copied before BIO_free, because data points into the BIO's own buffer. The certificate still
  // belongs to the caller.
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

// A channel connects lazily, so a failed TLS handshake shows up here as a status that is not OK.
// The deadline bounds the wait, and the health answer itself is not examined.
grpc::Status Ping(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  return grpc::health::v1::Health::NewStub(channel)->Check(ContextWithTimeout(3s).get(), req, &resp);
}

// The roots decide which server is accepted. With a null client no certificate is presented, which
// is how the tests play a caller without one.
std::shared_ptr<grpc::ChannelCredentials> Tls(const std::string& roots, const KeyPair* client) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = roots;
  if (client != nullptr) {
    options.pem_private_key = client->key_pem;
    options.pem_cert_chain = client->cert_pem;
  }
  return grpc::SslCredentials(options);
}

// The key pairs are made once for the whole suite, as each needs a run of openssl. Tests share
// them and must not change them.
class AutoMtls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come first: both certificates are written into this directory.
    dir_ = new TempDir();
    host_ = new KeyPair(HostCertificate(*dir_, "host"));
    stranger_ = new KeyPair(HostCertificate(*dir_, "stranger"));
  }
  static void TearDownTestSuite() {
    delete host_;
    delete stranger_;
    delete dir_;
  }

  static TempDir* dir_;
  static KeyPair* host_;
  static KeyPair* stranger_;
};

TempDir* AutoMtls::dir_ = nullptr;
KeyPair* AutoMtls::host_ = nullptr;
KeyPair* AutoMtls::stranger_ = nullptr;

TEST_F(AutoMtls, TheServerCertificateTravelsInTheHandshakeAndOnlyTheHostGetsIn) {
  TempDir sockets;
  auto plugin = Launch(Opts({{"PLUGIN_UNIX_SOCKET_DIR", sockets.path()}, {"PLUGIN_CLIENT_CERT", host_->cert_pem}}));
  auto handshake = ReadHandshake(*plugin);
  ASSERT_TRUE(handshake) << plugin->Stderr();
  ASSERT_EQ(handshake->fields.size(), 6u);
  const std::string& field = handshake->fields[5];
  EXPECT_GT(field.size(), 50u);  // shorter values are ignored by the host
  // The field is base64 without padding. DecodeBase64 would also reject a '=' by returning
  // nullopt.
  EXPECT_EQ(field.find('='), std::string::npos);
  auto der = DecodeBase64(field);
  ASSERT_TRUE(der);

  // d2i_X509 advances the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(cert), 1);
  EXPECT_EQ(X509_get_extended_key_usage(cert) & (XKU_SSL_SERVER | XKU_SSL_CLIENT), XKU_SSL_SERVER | XKU_SSL_CLIENT);
  // Equality without a mask: an additional key usage fails too, whereas the extended usages above
  // only have to include both TLS roles.
  EXPECT_EQ(X509_get_key_usage(cert),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "localhost");
  // Borrowed from the certificate, so it is not freed here. The serial number below is a new
  // BIGNUM and is.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  char group[32] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  // OpenSSL's name for P-256. The plugin's curve need not match the P-521 of the host.
  EXPECT_STREQ(group, "prime256v1");
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  // ASN1_TIME_diff splits the span into whole days and remaining seconds. 262980 hours are 10957.5
  // days, so the expected result is 10957 days and 43200 + 30 = 43230 seconds.
  EXPECT_EQ(days * 86400LL + seconds, 262980LL * 3600 + 30);
  const std::string plugin_pem = PemOf(cert);
  X509_free(cert);

  // The plugin's self-signed certificate serves as its own root.
  EXPECT_TRUE(Ping(Connect(*handshake, Tls(plugin_pem, host_))).ok());
  EXPECT_FALSE(Ping(Connect(*handshake, Tls(plugin_pem, nullptr))).ok());
  // The stranger's certificate is made by the same command with the same subject, so only its key
  // and signature can give it away.
  EXPECT_FALSE(Ping(Connect(*handshake, Tls(plugin_pem, stranger_))).ok());
  EXPECT_FALSE(Ping(Connect(*handshake)).ok());  // no TLS at all
  EXPECT_THAT(plugin->Stderr(), HasSubstr(R"("@message":"configuring server automatic mTLS")"));
}

// A bad client certificate must not switch TLS off: the plugin still sends its own certificate in
// the handshake but has no client to trust.
TEST_F(AutoMtls, AnUnparsableClientCertificateLetsNobodyIn) {
  TempDir sockets;
  auto plugin = Launch(Opts({{"PLUGIN_UNIX_SOCKET_DIR", sockets.path()}, {"PLUGIN_CLIENT_CERT", "not a cert"}}));
  auto handshake = ReadHandshake(*plugin);
  ASSERT_TRUE(handshake) << plugin->Stderr();
  EXPECT_THAT(plugin->Stderr(), HasSubstr(R"("@message":"client cert provided but failed to parse")"));
  auto der = DecodeBase64(handshake->fields.at(5));
  ASSERT_TRUE(der && !der->empty());
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(cert, nullptr);
  const std::string plugin_pem = PemOf(cert);
  X509_free(cert);
  // This key pair gets in when its certificate is sent properly, so the refusal comes from the
  // unparsable value.
  EXPECT_FALSE(Ping(Connect(*handshake, Tls(plugin_pem, host_))).ok());
}

}  // namespace
}  // namespace vontra::integration
