/*
 * Opens a TCP or TLS connection for an outgoing request and moves bytes over it on a non-blocking
 * socket. Dial resolves the host, tries the addresses in order and, for https, runs Handshake.
 * WriteAll and Read try the operation first and call Wait when it cannot go on. Wait and the
 * lookup loop check for cancellation and for the deadline between short waits, and that one
 * deadline covers lookup, connect, handshake and transfer together.
 */
#include "sdk/httpclient/fetch/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "sdk/errors/kinds.h"
#include "sdk/tls/openssl_error.h"

namespace vontra::sdk::backend::httpclient::fetch {
namespace {

using Clock = std::chrono::steady_clock;

// A wait is cut into slices so that a cancelled request notices within this time.
constexpr auto kCancelSlice = std::chrono::milliseconds(50);

long ElapsedMs(const Limits& limits) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - limits.start).count());
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer that hangs up must not raise SIGPIPE in a
// process that keeps its default action.
int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  // The retry flag makes SSL_get_error report a "want" that the caller can wait for. Without it a
  // full send buffer would look like a failed system call and end the connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<size_t>(size), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

BIO_METHOD* NoSignalSocketMethod() {
  // Built once, on first use, and shared by the TLS connections from then on. Only reading and
  // writing are replaced; the stock socket handlers for ctrl, create and destroy stay, and
  // BIO_set_fd and BIO_get_fd depend on them.
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET | BIO_get_new_index(), "nosignal socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// A name lookup on the platform resolver's own thread, so that the deadline and the cancel check
// can end the wait. A lookup given up on finishes there and frees itself: the caller and the
// completion notice each hold it, and whoever lets go last frees it.
struct Lookup {
  // The request points at host, port and hints in this same object. They have to live here and not
  // in Resolve, because the resolver may still read them after Resolve has given up and returned.
  std::string host;
  std::string port;
  addrinfo hints{};
  gaicb request{};
  std::atomic<int> holders{2};
};

void Release(Lookup* lookup) {
  // fetch_sub returns the old count: the first holder to let go sees 2 and leaves, the last sees 1
  // and frees. The acquire-release order lets the last holder see what the other one wrote.
  if (lookup->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (lookup->request.ar_result != nullptr) ::freeaddrinfo(lookup->request.ar_result);
  delete lookup;
}

void OnLookupDone(sigval value) { Release(static_cast<Lookup*>(value.sival_ptr)); }

// Tries the host as a numeric address first, which needs no name lookup and returns at once. Only
// when that fails is a real lookup queued and waited for in slices.
errors::Result<AddressList> Resolve(const std::string& host, const std::string& port, const Limits& limits) {
  const auto failed = [&host] { return errors::Errorf("Could not resolve host: {}", host); };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) return AddressList(found, ::freeaddrinfo);

  auto* lookup = new Lookup{host, port, hints, {}, {2}};
  lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->port.c_str();
  lookup->request.ar_request = &lookup->hints;
  sigevent notice{};
  notice.sigev_notify = SIGEV_THREAD;
  notice.sigev_notify_function = OnLookupDone;
  notice.sigev_value.sival_ptr = lookup;
  gaicb* requests[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, &notice) != 0) {
    delete lookup;
    return failed();
  }
  while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
    errors::Error stop = limits.cancelled ? limits.cancelled() : errors::Error();
    const auto left = limits.deadline - Clock::now();
    // Cancellation wins when both apply. The byte count is 0 because nothing can have been read
    // before a connection exists.
    if (!stop && left <= Clock::duration::zero()) stop = TimedOut(limits, 0);
    if (stop) {
      // A lookup taken off the queue sends no completion notice.
      if (::gai_cancel(&lookup->request) == EAI_CANCELED) Release(lookup);
      // Drops the caller's own share. If the lookup was already running, the other share stays
      // until OnLookupDone drops it, so the resolver never works on freed memory.
      Release(lookup);
      return stop;
    }
    const auto slice =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<Clock::duration>(left, kCancelSlice));
    // Splits the slice into seconds and nanoseconds: 50 ms becomes {0, 50000000}. The result of
    // the wait is not needed, since the loop asks gai_error again.
    const timespec wait{static_cast<time_t>(slice.count() / 1000000000), static_cast<long>(slice.count() % 1000000000)};
    ::gai_suspend(requests, 1, &wait);
  }
  const int status = ::gai_error(&lookup->request);
  // Takes the list out before letting go. Otherwise the last Release would free addresses that the
  // caller is about to use.
  found = std::exchange(lookup->request.ar_result, nullptr);
  Release(lookup);
  AddressList addresses(found, ::freeaddrinfo);
  if (status != 0 || found == nullptr) return failed();
  return addresses;
}

}  // namespace

// Owns the OpenSSL objects of one connection. Both free functions accept null, so a handshake that
// failed half-way through its set-up is cleaned up the same way.
struct Connection::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
};

// The result reports itself as a timeout, so ChainTimeout answers true for it, unlike for a plain
// formatted error.
errors::Error TimedOut(const Limits& limits, std::size_t bytes_read) {
  return errors::NewTimeout(
      fmt::format("Operation timed out after {} milliseconds with {} bytes received", ElapsedMs(limits), bytes_read));
}

Connection::Connection(int fd, const Limits& limits) : fd_(fd), limits_(limits) {}

Connection::~Connection() {
  // The TLS state goes first, while its descriptor is still open. Its BIO was attached with
  // BIO_NOCLOSE, so the descriptor is closed just once, by the call below.
  tls_.reset();
  ::close(fd_);
}

errors::Error Connection::Wait(short events) {
  for (;;) {
    if (limits_.cancelled) {
      if (errors::Error err = limits_.cancelled()) return err;
    }
    const auto left = limits_.deadline - Clock::now();
    if (left <= Clock::duration::zero()) return TimedOut(limits_, bytes_read_);
    const auto slice = std::min<Clock::duration>(left, kCancelSlice);
    pollfd p{fd_, events, 0};
    // Rounds up: with 0.4 ms left, truncation would give poll a timeout of 0 and the loop would
    // spin until the deadline.
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    const int n = ::poll(&p, 1, ms);
    // This also covers POLLERR and POLLHUP. Success therefore means "try the operation again", and
    // that attempt brings out the actual error.
    if (n > 0) return {};
    // A slice that ran out (n is 0) or a signal (EINTR) goes round again to recheck cancellation
    // and the deadline.
    if (n < 0 && errno != EINTR) return errors::Errorf("poll failed: {}", std::strerror(errno));
  }
}

// A failed socket or connect moves on to the next address. A cancellation, a timeout or a failed
// handshake ends the whole attempt, so later addresses are not tried after those.
errors::Result<std::unique_ptr<Connection>> Connection::Dial(const Url& url, const std::string& ca_file,
                                                             const Limits& limits) {
  const std::string host(url.bare_host());
  auto addresses = Resolve(host, std::to_string(url.port), limits);
  if (!addresses.ok()) return addresses.error();
  const addrinfo* found = addresses->get();

  int last_errno = ECONNREFUSED;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    // From here the connection owns the descriptor, so each early return or continue below closes
    // it.
    std::unique_ptr<Connection> conn(new Connection(fd, limits));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last_errno = errno;
        continue;
      }
      if (errors::Error err = conn->Wait(POLLOUT)) return err;
      // Becoming writable says only that the connect has finished; SO_ERROR tells whether it
      // succeeded.
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        last_errno = so_error;
        continue;
      }
    }
    if (url.scheme == "https") {
      if (errors::Error err = conn->Handshake(url, ca_file)) return err;
    }
    return conn;
  }
  return errors::Errorf("Failed to connect to {} port {} after {} ms: {}", host, url.port, ElapsedMs(limits),
                        std::strerror(last_errno));
}

errors::Error Connection::Handshake(const Url& url, const std::string& ca_file) {
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_client_method());
  if (tls_->ctx == nullptr) return tls::OpenSslError("TLS set-up failed");
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a TLS goodbye ends the stream; the HTTP framing tells a cut answer.
  SSL_CTX_set_options(tls_->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // An empty ca_file uses the system's default roots. A given file is loaded instead of them, not
  // in addition.
  const int roots = ca_file.empty() ? SSL_CTX_set_default_verify_paths(tls_->ctx)
                                    : SSL_CTX_load_verify_locations(tls_->ctx, ca_file.c_str(), nullptr);
  if (roots != 1) return tls::OpenSslError("error setting certificate file");
  tls_->ssl = SSL_new(tls_->ctx);
  // A failed SSL_new leaves bio null as well, so the one check below covers both.
  BIO* bio = tls_->ssl != nullptr ? BIO_new(NoSignalSocketMethod()) : nullptr;
  if (bio == nullptr) return tls::OpenSslError("TLS set-up failed");
  BIO_set_fd(bio, fd_, BIO_NOCLOSE);
  // The same BIO serves both directions, and the SSL object takes ownership of it, so SSL_free
  // releases it too.
  SSL_set_bio(tls_->ssl, bio, bio);
  const std::string host(url.bare_host());
  const bool literal = url.host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos;
  if (!literal) SSL_set_tlsext_host_name(tls_->ssl, host.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(tls_->ssl);
  // Ties the certificate to the host asked for: a literal must match an IP address entry, a name a
  // host name. SSL_VERIFY_PEER alone checks the chain and would accept a valid certificate for
  // another host.
  if ((literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
               : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0)) != 1) {
    return tls::OpenSslError("TLS set-up failed");
  }
  for (;;) {
    const int r = SSL_connect(tls_->ssl);
    if (r == 1) return {};
    const int why = SSL_get_error(tls_->ssl, r);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (errors::Error err = Wait(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return err;
      continue;
    }
    // A rejected certificate gives a clearer message than the general OpenSSL error, so it is
    // looked at first. The thread's error queue is then cleared, because entries left in it could
    // mislead a later SSL_get_error.
    if (long verify = SSL_get_verify_result(tls_->ssl); verify != X509_V_OK) {
      ERR_clear_error();
      return errors::Errorf("SSL certificate problem: {}", X509_verify_cert_error_string(verify));
    }
    return tls::OpenSslError("TLS connect error");
  }
}

errors::Error Connection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n;
    short want = POLLOUT;
    if (tls_) {
      // The length is capped because SSL_write takes an int. After a "want" OpenSSL expects the
      // same buffer and length again, which holds because data moves forward only when n is
      // positive.
      n = SSL_write(tls_->ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
      if (n <= 0) {
        const int why = SSL_get_error(tls_->ssl, static_cast<int>(n));
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
          return tls::OpenSslError("Failed sending data to the peer");
        }
        // A TLS write may first need to read protocol data from the peer, so the direction to wait
        // for comes from OpenSSL and not from the operation.
        want = why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      }
    } else {
      n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return errors::Errorf("Failed sending data to the peer: {}", std::strerror(errno));
      }
    }
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errors::Error err = Wait(want)) return err;
  }
  return {};
}

// Returns as soon as some bytes are there, which may be fewer than size; 0 marks the end of the
// stream.
errors::Result<std::size_t> Connection::Read(char* buffer, std::size_t size) {
  for (;;) {
    short want = POLLIN;
    if (tls_) {
      // Reading before waiting matters here: decrypted bytes may already sit inside the SSL
      // object, where poll on the socket cannot see them.
      const int n = SSL_read(tls_->ssl, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n > 0) {
        // Wait puts this running total into its timeout message.
        bytes_read_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      const int why = SSL_get_error(tls_->ssl, n);
      // The peer said goodbye with a TLS close notice, the regular end of the stream.
      if (why == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return std::size_t{0};  // closed without notify
      if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
        return tls::OpenSslError("Recv failure");
      }
      want = why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    } else {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) {
        bytes_read_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return errors::Errorf("Recv failure: {}", std::strerror(errno));
      }
    }
    if (errors::Error err = Wait(want)) return err;
  }
}

}  // namespace vontra::sdk::backend::httpclient::fetch
