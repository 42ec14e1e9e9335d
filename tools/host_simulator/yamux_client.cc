/*
 * Carries local socket connections as streams over one framed connection. AcceptLocal gives each
 * connection an id and a Link and starts a Pump, which turns local bytes into data frames as far
 * as the send window allows. ReadSession handles the other direction: it writes incoming data to
 * the link's socket, returns window credit and wakes pumps and pings through changed_. Threads may
 * take write_mu_ while holding mu_, never the reverse. Once closing_ is set, no new stream is
 * added and waiting pumps end.
 */
#include "tools/host_simulator/yamux_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sdk/backend/grpcplugin/unix_socket.h"
#include "sdk/errors/error.h"
#include "sdk/errors/kinds.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

namespace {

// Frame types and flags of the session protocol.
constexpr std::uint8_t kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3;
constexpr std::uint16_t kSyn = 1, kAck = 2, kFin = 4, kRst = 8;
// Each stream starts with this much send credit, 262144 bytes, and no incoming payload may be
// longer.
constexpr std::uint32_t kWindow = 256 * 1024;

// A read may return fewer bytes than asked, so this loops until n have arrived. An end of stream
// before that counts as failure, even after some bytes came.
bool ReadFull(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which
    // would end the process by default.
    const ssize_t put = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reads a big-endian number: the bytes 00 02 00 00 give 131072. The casts come before the shifts
// because a byte of 128 or more shifted by 24 would overflow an int.
std::uint32_t Be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// One stream and its local socket, shared by the reader and the stream's pump. The socket is
// closed only after Close has joined both, so neither can use a descriptor number that has been
// given out again.
struct YamuxClient::Link {
  std::uint32_t id = 0;
  int local = -1;
  std::uint64_t send_window = kWindow;  // guarded by the client's mu_
  std::uint32_t unacked = 0;            // reader thread only
  bool reset = false;                   // guarded by mu_
};

errors::Result<std::unique_ptr<YamuxClient>> YamuxClient::Connect(const std::string& plugin_socket,
                                                                  const std::string& local_socket) {
  auto remote = sdk::backend::grpcplugin::UnixAddress(plugin_socket);
  if (!remote.ok()) return remote.error();
  auto local = sdk::backend::grpcplugin::UnixAddress(local_socket);
  if (!local.ok()) return local.error();

  std::unique_ptr<YamuxClient> client(new YamuxClient());
  client->conn_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client->conn_ < 0 || ::connect(client->conn_, reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0) {
    return errors::SystemCall("connect", plugin_socket, errors::Errno(errno));
  }
  client->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client->listener_ < 0 ||
      ::bind(client->listener_, reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0 ||
      ::listen(client->listener_, 16) != 0) {
    return errors::SystemCall("listen", local_socket, errors::Errno(errno));
  }
  // Set only once bind and listen have succeeded, because Close unlinks this path: after a failed
  // bind, the file there may belong to another listener.
  client->local_path_ = local_socket;
  client->reader_ = std::thread([c = client.get()] { c->ReadSession(); });
  client->acceptor_ = std::thread([c = client.get()] { c->AcceptLocal(); });
  return client;
}

YamuxClient::~YamuxClient() { Close(); }

bool YamuxClient::Send(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                       const char* payload) {
  // The header is version, type, two flag bytes, id and length, big-endian. A window update of
  // 131072 for stream 3 is 00 01 00 00 00 00 00 03 00 02 00 00.
  char head[12] = {0, static_cast<char>(type), static_cast<char>(flags >> 8), static_cast<char>(flags)};
  for (int i = 0; i < 4; ++i) {
    head[4 + i] = static_cast<char>(id >> (24 - 8 * i));
    head[8 + i] = static_cast<char>(length >> (24 - 8 * i));
  }
  // Held across header and payload, since several threads send and a frame from another one in
  // between would break the framing.
  std::lock_guard lock(write_mu_);
  return WriteFull(conn_, head, sizeof head) && (payload == nullptr || WriteFull(conn_, payload, length));
}

void YamuxClient::ReadSession() {
  std::string payload;
  unsigned char head[12];
  while (ReadFull(conn_, reinterpret_cast<char*>(head), sizeof head)) {
    if (head[0] != 0) break;
    const std::uint8_t type = head[1];
    const auto flags = static_cast<std::uint16_t>(head[2] << 8 | head[3]);
    const std::uint32_t id = Be32(head + 4);
    const std::uint32_t length = Be32(head + 8);

    if (type == kPing) {
      // In a ping the length field holds the value to echo, and no payload follows.
      if (flags & kSyn) Send(kPing, kAck, 0, length);
      std::lock_guard lock(mu_);
      if (flags & kAck) pongs_[length] = true;
      changed_.notify_all();
      continue;
    }
    if (type == kGoAway) continue;  // the connection's end follows
    if (type != kData && type != kWindowUpdate) break;

    std::shared_ptr<Link> link;
    {
      std::lock_guard lock(mu_);
      if (auto it = links_.find(id); it != links_.end()) link = it->second;
    }
    if (type == kData) {
      // Checked before the resize, so the peer's length cannot make the buffer grow past one
      // window.
      if (length > kWindow) break;
      payload.resize(length);
      // The payload is read even for an unknown stream; otherwise its bytes would be parsed as the
      // next header.
      if (!ReadFull(conn_, payload.data(), length)) break;
      if (link && length > 0) {
        // The local side is a gRPC channel that reads all the time.
        if (!WriteFull(link->local, payload.data(), length)) ::shutdown(link->local, SHUT_RDWR);
        link->unacked += length;
        // Credit is returned in batches of at least half a window: after eight frames of 16384
        // bytes, unacked is 131072 and one update goes out. Without it the peer would run out of
        // credit and stall.
        if (link->unacked >= kWindow / 2) {
          Send(kWindowUpdate, 0, id, link->unacked);
          link->unacked = 0;
        }
      }
    } else if (link) {
      std::lock_guard lock(mu_);
      link->send_window += length;
      changed_.notify_all();
    }
    if (!link) continue;
    // Flags come after the payload, so data in a closing frame is delivered first. A reset ends
    // both directions; a FIN ends only the plugin's, and the local side may still send.
    if (flags & kRst) {
      std::lock_guard lock(mu_);
      link->reset = true;
      ::shutdown(link->local, SHUT_RDWR);
      changed_.notify_all();
    } else if (flags & kFin) {
      ::shutdown(link->local, SHUT_WR);
    }
  }
  // Whatever ended the loop, the session is over. The shutdowns wake pumps blocked in read, the
  // notification those waiting for credit and any waiting ping.
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& [id, link] : links_) ::shutdown(link->local, SHUT_RDWR);
  changed_.notify_all();
}

void YamuxClient::AcceptLocal() {
  while (true) {
    const int local = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (local < 0 && errno == EINTR) continue;
    if (local < 0) return;
    auto link = std::make_shared<Link>();
    link->local = local;
    std::lock_guard lock(mu_);
    if (closing_) {
      ::close(local);
      return;
    }
    link->id = next_id_;
    // Streams opened by the client have odd ids: 1, 3, 5.
    next_id_ += 2;
    // Registered before the opening frame is sent, so the reader finds the link when the first
    // answer arrives.
    links_[link->id] = link;
    Send(kWindowUpdate, kSyn, link->id, 0);
    pumps_.emplace_back([this, link] { Pump(link); });
  }
}

void YamuxClient::Pump(std::shared_ptr<Link> link) {
  char buf[16 * 1024];
  while (true) {
    const ssize_t n = ::read(link->local, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard lock(mu_);
      // A clean end of the local side becomes a FIN and a read error a reset. Neither is sent if
      // the stream was reset or the session is closing.
      if (!link->reset && !closing_) Send(kWindowUpdate, n == 0 ? kFin : kRst, link->id, 0);
      return;
    }
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(n)) {
      std::size_t chunk = 0;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return link->send_window > 0 || link->reset || closing_; });
        if (link->reset || closing_) return;
        // With 16384 bytes read and a window of 10000, this sends 10000, waits for credit, then
        // sends the other 6384. The credit is taken under the lock but spent outside it, so the
        // reader can add more meanwhile.
        chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(link->send_window, static_cast<std::size_t>(n) - sent));
        link->send_window -= chunk;
      }
      if (!Send(kData, 0, link->id, static_cast<std::uint32_t>(chunk), buf + sent)) return;
      sent += chunk;
    }
  }
}

errors::Error YamuxClient::Ping(std::uint32_t value) {
  if (!Send(kPing, kSyn, 0, value)) return errors::New("the session is closed");
  std::unique_lock lock(mu_);
  // The wait also ends when the session closes, so the map is checked again to tell an answer from
  // a shutdown. An answer that came before the wait is found at once.
  if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return pongs_.contains(value) || closing_; }) ||
      !pongs_.contains(value)) {
    return errors::Errorf("no answer to ping {}", value);
  }
  return {};
}

void YamuxClient::Close() {
  if (conn_ < 0) return;
  {
    std::lock_guard lock(mu_);
    if (!closing_) Send(kGoAway, 0, 0, 0);
    closing_ = true;
    changed_.notify_all();
  }
  ::shutdown(conn_, SHUT_RDWR);
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  // The acceptor must be joined before the pumps, because it is the thread that adds to pumps_.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& [id, link] : links_) ::shutdown(link->local, SHUT_RDWR);
    changed_.notify_all();
  }
  for (auto& pump : pumps_) pump.join();
  for (auto& [id, link] : links_) ::close(link->local);
  links_.clear();
  ::close(conn_);
  conn_ = -1;
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  if (!local_path_.empty()) ::unlink(local_path_.c_str());
}

}  // namespace vontra::tools::host_simulator
