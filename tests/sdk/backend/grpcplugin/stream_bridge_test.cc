// The bridge between a stream of the session and the RPC server's end of a socket pair, with a
// peer that keeps to the session's windows on one side and a plain socket on the other.
#include "sdk/backend/grpcplugin/stream_bridge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/backend/grpcplugin/auto_mtls.h"
#include "sdk/backend/grpcplugin/tls_termination.h"

#include "sdk/backend/grpcplugin/yamux/session.h"
#include "tests/sdk/backend/grpcplugin/yamux/yamux_peer.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

namespace testpeer = yamux::testpeer;

// `n` bytes from `fd`, or fewer when it ends or nothing comes for two seconds.
std::string ReadFrom(int fd, std::size_t n) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

bool WriteTo(int fd, const std::string& data) {
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = ::send(fd, data.data() + put, data.size() - put, MSG_NOSIGNAL);
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

class StreamBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(nullptr); }
  void Start(std::shared_ptr<const TlsTermination> tls) {
    bridge_.reset();
    if (server_ >= 0) ::close(server_);
    int session[2], inner[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, session), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inner), 0);
    session_ = std::make_unique<yamux::Session>(session[0]);
    peer_ = std::make_unique<testpeer::Peer>(session[1]);
    peer_->Send(testpeer::Update(1, yamux::kFlagSYN));
    ASSERT_EQ(peer_->Next().flags, yamux::kFlagACK);
    auto stream = session_->Accept();
    ASSERT_TRUE(stream);
    bridge_ = std::make_unique<StreamBridge>(std::move(stream), inner[0], std::move(tls));
    server_ = inner[1];
  }
  void TearDown() override {
    bridge_.reset();
    if (server_ >= 0) ::close(server_);
  }

  std::unique_ptr<yamux::Session> session_;
  std::unique_ptr<testpeer::Peer> peer_;
  std::unique_ptr<StreamBridge> bridge_;
  int server_ = -1;
};

// Every byte arrives on the other side without the sender having to send anything more, in both
// directions and in frames of every size up to the whole window.
TEST_F(StreamBridgeTest, CarriesEveryByteBothWays) {
  struct Case {
    const char* name;
    std::size_t to_server;
    std::size_t frame;
    std::size_t to_peer;
  };
  const std::vector<Case> cases = {
      {"200 KiB toward the server in one frame", 200 * 1024, 200 * 1024, 0},
      {"the window used up exactly, frame by frame", 4 * yamux::kInitialWindow, yamux::kInitialWindow, 0},
      {"16 MiB toward the server in small frames", 16 << 20, 16 * 1024, 0},
      {"3 MiB toward the peer, past many windows", 0, 0, 3 << 20},
      {"both ways at once", 3 << 20, 64 * 1024, 3 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string up = testpeer::Pattern(c.to_server);
    const std::string down = testpeer::Pattern(c.to_peer + 1).substr(1);
    std::string at_server;
    std::thread server([&] {
      std::thread writer([&] { EXPECT_TRUE(WriteTo(server_, down)); });
      at_server = ReadFrom(server_, up.size());
      writer.join();
    });
    const auto at_peer = testpeer::Exchange(*peer_, 1, up, c.frame, down.size());
    server.join();
    EXPECT_EQ(at_server.size(), up.size()) << "sent " << at_peer.sent;
    EXPECT_TRUE(at_server == up);
    EXPECT_EQ(at_peer.received.size(), down.size());
    EXPECT_TRUE(at_peer.received == down);
  }
}

// Half closes pass in order behind the data: the server reads end of stream after the peer's last
// bytes, and the peer sees FIN after the server's.
TEST_F(StreamBridgeTest, HalfClosesFollowTheData) {
  const std::string up = testpeer::Pattern(300 * 1024);
  const std::string down = testpeer::Pattern(200 * 1024);
  std::string at_server;
  std::thread server([&] {
    at_server = ReadFrom(server_, up.size() + 1);  // one more: the end of stream
    EXPECT_TRUE(WriteTo(server_, down));
    ::shutdown(server_, SHUT_WR);
  });
  const auto at_peer = testpeer::Exchange(*peer_, 1, up, 300 * 1024, down.size() + 1, /*fin=*/true);
  server.join();
  EXPECT_TRUE(at_server == up);
  EXPECT_TRUE(at_peer.received == down);
  EXPECT_TRUE(at_peer.fin);
}

// The client's side of TLS inside the stream, over memory: plaintext in and out, records through
// a PeerStream.
class TlsClient {
 public:
  explicit TlsClient(const ServerCertificate& identity) : ctx_(SSL_CTX_new(TLS_client_method())) {
    BIO* cert = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
    BIO* key = BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx_, x509);
    SSL_CTX_use_PrivateKey(ctx_, pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Sends `up` and reads until `expect` bytes came back, or until nothing moved for two seconds.
  std::string Exchange(testpeer::PeerStream& stream, const std::string& up, std::size_t expect) {
    std::string down;
    std::size_t written = 0;
    char buf[16 * 1024];
    while (written < up.size() || stream.pending() > 0 || down.size() < expect) {
      // Records are made only as fast as the window lets them go.
      if (written < up.size() && stream.pending() < yamux::kInitialWindow) {
        const int n = SSL_write(ssl_, up.data() + written, static_cast<int>(std::min(sizeof buf, up.size() - written)));
        if (n > 0) written += static_cast<std::size_t>(n);
      } else {
        SSL_do_handshake(ssl_);
      }
      int n;
      while ((n = BIO_read(out_, buf, sizeof buf)) > 0)
        stream.Queue(std::string_view(buf, static_cast<std::size_t>(n)));
      if (!stream.Pump(2000) || stream.reset()) break;
      if (!stream.received().empty()) {
        BIO_write(in_, stream.received().data(), static_cast<int>(stream.received().size()));
        stream.received().clear();
      }
      while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) down.append(buf, static_cast<std::size_t>(n));
    }
    return down;
  }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
};

// With TLS inside the stream: every byte both ways, while the server takes its bytes slowly, so
// that the bridge holds decrypted bytes up to its bound and records behind them.
TEST_F(StreamBridgeTest, CarriesEveryByteThroughTls) {
  auto server_identity = GenerateServerCertificate();
  auto client_identity = GenerateServerCertificate();
  ASSERT_TRUE(server_identity.ok() && client_identity.ok());
  auto tls = TlsTermination::Create(*server_identity, ParseCertificatePool(client_identity->certificate_pem));
  ASSERT_TRUE(tls.ok()) << tls.error().Message();
  Start(*tls);

  const std::string up = testpeer::Pattern(3 << 20);
  const std::string down = testpeer::Pattern((1 << 20) + 1).substr(1);
  std::string at_server;
  std::thread server([&] {
    std::thread writer([&] { EXPECT_TRUE(WriteTo(server_, down)); });
    while (at_server.size() < up.size()) {
      const std::string got = ReadFrom(server_, std::min<std::size_t>(256 * 1024, up.size() - at_server.size()));
      if (got.empty()) break;
      at_server += got;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    writer.join();
  });
  testpeer::PeerStream stream(*peer_, 1, 16 * 1024);
  TlsClient client(*client_identity);
  const std::string at_peer = client.Exchange(stream, up, down.size());
  server.join();
  EXPECT_EQ(at_server.size(), up.size());
  EXPECT_TRUE(at_server == up);
  EXPECT_EQ(at_peer.size(), down.size());
  EXPECT_TRUE(at_peer == down);
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin
