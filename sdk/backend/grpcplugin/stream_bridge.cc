#include "sdk/backend/grpcplugin/stream_bridge.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace vontra::sdk::backend::grpcplugin {
namespace {

// What the bridge takes from either side at a time: small enough that the other side can start on
// a large message while the rest is still on its way.
constexpr std::size_t kChunk = 64 * 1024;
// Bytes the bridge holds for one side before it stops taking more from the other: the window of
// the stream and the socket buffer then push back on the sender.
constexpr std::size_t kHighWater = 256 * 1024;

// The TLS session of a bridge over memory buffers: records from the stream go in, records for
// the stream come out.
class TlsEnd {
 public:
  explicit TlsEnd(const TlsTermination& tls) : ssl_(tls.NewSession()) {
    if (ssl_ == nullptr) return;
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);  // the session owns both from now on
    SSL_set_accept_state(ssl_);
  }
  ~TlsEnd() {
    SSL_free(ssl_);
    ERR_clear_error();
  }
  TlsEnd(const TlsEnd&) = delete;
  TlsEnd& operator=(const TlsEnd&) = delete;

  bool valid() const { return ssl_ != nullptr && in_ != nullptr && out_ != nullptr; }
  void Records(const std::string& data) { BIO_write(in_, data.data(), static_cast<int>(data.size())); }

  enum class Outcome { More, Full, End, Failed };
  // Decrypts into `plain` until it holds `limit` bytes (Full: records may be left) or the records
  // run out.
  Outcome Decrypt(std::string& plain, std::size_t limit) {
    char buf[16 * 1024];
    while (plain.size() < limit) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        plain.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      switch (SSL_get_error(ssl_, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
          return Outcome::More;
        case SSL_ERROR_ZERO_RETURN:
          return Outcome::End;
        default:
          return Outcome::Failed;
      }
    }
    return Outcome::Full;
  }
  // Encrypts all of `plain` once the handshake allows it; false on a TLS failure.
  bool Encrypt(std::string& plain) {
    if (plain.empty()) return true;
    const int n = SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
    if (n > 0) {
      plain.erase(0, static_cast<std::size_t>(n));
      return true;
    }
    const int err = SSL_get_error(ssl_, n);
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
  }
  void CloseNotify() { SSL_shutdown(ssl_); }
  // Moves the records waiting for the stream into `out`.
  void Drain(std::string& out) {
    char buf[16 * 1024];
    int n;
    while ((n = BIO_read(out_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }

 private:
  SSL* ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

}  // namespace

StreamBridge::StreamBridge(std::shared_ptr<yamux::Stream> stream, int fd, std::shared_ptr<const TlsTermination> tls)
    : stream_(std::move(stream)), fd_(fd), tls_(std::move(tls)) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

StreamBridge::~StreamBridge() {
  if (!done_) stream_->Reset();  // wakes the thread, which then gives up
  thread_.join();
}

void StreamBridge::Run() {
  std::optional<TlsEnd> tls;
  if (tls_) tls.emplace(*tls_);
  std::string to_fd, to_stream, plain_out;  // plain_out: plaintext waiting for the TLS handshake
  bool stream_in_done = false;              // the peer's half close has been read
  bool plain_in_done = false;               // ... and everything before it reached the plaintext side
  bool fd_shut = false;                     // the server side has read end of stream
  bool fd_eof = false;                      // the server side has closed its writing half
  bool close_notified = false;
  bool stream_closed = false;
  bool clean = !tls || tls->valid();
  bool holding = false;  // plaintext taken from the stream and not yet all sent
  char buf[kChunk];
  // Plaintext needs no work of the bridge's on the way in: the session's reader sends it on
  // itself whenever the bridge holds none, one thread fewer to wake per message.
  if (!tls) stream_->SetSink(fd_);

  while (clean) {
    // The peer's bytes toward the server; Read(0) still reports a reset. Input left in the stream
    // or in TLS for want of room raises no event of its own: `held` keeps the bridge from
    // waiting for one once there is room again.
    const bool full = to_fd.size() >= kHighWater;
    bool held = full && !stream_in_done;
    auto got = stream_->Read(stream_in_done || full ? 0 : kChunk);
    if (got.reset) {
      clean = false;
      break;
    }
    if (tls) {
      if (!got.data.empty()) tls->Records(got.data);
      const auto outcome = tls->Decrypt(to_fd, kHighWater);
      if (outcome == TlsEnd::Outcome::Failed) {
        // The alert that says why goes out before the stream is given up.
        tls->Drain(to_stream);
        while (!to_stream.empty()) {
          auto n = stream_->TryWrite(to_stream);
          if (!n.ok() || *n == 0) break;
          to_stream.erase(0, *n);
        }
        clean = false;
        break;
      }
      if (outcome == TlsEnd::Outcome::Full) held = true;
      if (got.eof) stream_in_done = true;
      if (outcome == TlsEnd::Outcome::End || (stream_in_done && to_fd.size() < kHighWater)) plain_in_done = true;
    } else {
      if (!got.data.empty()) holding = true;
      if (to_fd.empty()) {
        to_fd = std::move(got.data);
      } else {
        to_fd += got.data;
      }
      if (got.eof) stream_in_done = plain_in_done = true;
    }

    while (!to_fd.empty()) {
      const ssize_t n = ::send(fd_, to_fd.data(), to_fd.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        clean = false;
        break;
      }
      to_fd.erase(0, static_cast<std::size_t>(n));
    }
    if (!clean) break;
    if (holding && to_fd.empty()) {
      stream_->SinkDrained();
      holding = false;
    }
    if (plain_in_done && to_fd.empty() && !fd_shut) {
      ::shutdown(fd_, SHUT_WR);
      fd_shut = true;
    }

    // The server's bytes toward the peer.
    if (!fd_eof && plain_out.empty() && to_stream.size() < kHighWater) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        plain_out.assign(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd_eof = true;
      }
    }
    if (tls) {
      if (!tls->Encrypt(plain_out)) {
        clean = false;
        break;
      }
      if (fd_eof && plain_out.empty() && !close_notified) {
        tls->CloseNotify();
        close_notified = true;
      }
      tls->Drain(to_stream);
    } else if (to_stream.empty()) {
      to_stream.swap(plain_out);
    } else {
      to_stream += plain_out;
      plain_out.clear();
    }
    while (!to_stream.empty()) {
      auto n = stream_->TryWrite(to_stream);
      if (!n.ok()) {
        clean = false;
        break;
      }
      if (*n == 0) break;  // until the peer grants window
      to_stream.erase(0, *n);
    }
    if (!clean) break;
    if (fd_eof && plain_out.empty() && to_stream.empty() && !stream_closed) {
      if (stream_->Close()) {
        clean = false;
        break;
      }
      stream_closed = true;
    }
    if (stream_closed && fd_shut) break;

    pollfd fds[2] = {{.fd = fd_, .events = 0, .revents = 0},
                     {.fd = stream_->event_fd(), .events = POLLIN, .revents = 0}};
    if (!fd_eof && plain_out.empty() && to_stream.size() < kHighWater) fds[0].events |= POLLIN;
    if (!to_fd.empty()) fds[0].events |= POLLOUT;
    // A closed server side would report a hang-up on every round; with nothing to wait for there
    // it is left out.
    if (fds[0].events == 0) fds[0].fd = -1;
    const int wait_ms = held && to_fd.size() < kHighWater ? 0 : -1;
    while (::poll(fds, 2, wait_ms) < 0 && errno == EINTR) {
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(stream_->event_fd(), &count, sizeof count);
    }
  }

  if (!clean) stream_->Reset();
  stream_->SetSink(-1);
  ::close(fd_);
  done_ = true;
}

}  // namespace vontra::sdk::backend::grpcplugin
