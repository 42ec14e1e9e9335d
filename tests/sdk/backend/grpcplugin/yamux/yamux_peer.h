// The client's end of a yamux session in tests: frames written and read byte by byte over a
// socket, independent of the session code under test. One thread uses a Peer at a time.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/backend/grpcplugin/yamux/frame.h"

namespace vontra::sdk::backend::grpcplugin::yamux::testpeer {

// What the peer sees of one frame.
struct Seen {
  int version = -1;
  int type = -1;
  int flags = 0;
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::string payload;
};

inline std::string Bytes(int version, int type, int flags, std::uint32_t id, std::uint32_t length,
                         const std::string& payload = {}) {
  std::string out;
  out += static_cast<char>(version);
  out += static_cast<char>(type);
  out += static_cast<char>(flags >> 8);
  out += static_cast<char>(flags);
  for (std::uint32_t v : {id, length}) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
  }
  return out + payload;
}
inline std::string DataFrame(std::uint32_t id, const std::string& payload, int flags = 0) {
  return Bytes(0, 0, flags, id, static_cast<std::uint32_t>(payload.size()), payload);
}
inline std::string Update(std::uint32_t id, int flags, std::uint32_t delta = 0) {
  return Bytes(0, 1, flags, id, delta);
}

// `n` bytes that differ from one position to the next, so that a lost or repeated piece shows.
inline std::string Pattern(std::size_t n) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Send(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Exactly `n` bytes, or fewer when the connection ends or nothing comes for two seconds.
  std::string Take(std::size_t n) const {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      char buf[65536];
      const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // The next frame; type -1 when none came.
  Seen Next() const {
    const std::string h = Take(12);
    Seen s;
    if (h.size() < 12) return s;
    auto u = [&](int at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(h[static_cast<std::size_t>(at)]));
    };
    s.version = static_cast<int>(u(0));
    s.type = static_cast<int>(u(1));
    s.flags = static_cast<int>(u(2) << 8 | u(3));
    s.id = u(4) << 24 | u(5) << 16 | u(6) << 8 | u(7);
    s.length = u(8) << 24 | u(9) << 16 | u(10) << 8 | u(11);
    if (s.type == 0) s.payload = Take(s.length);
    return s;
  }
  bool Closed() const { return Take(1).empty(); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The client's end of one stream, as a well-behaved client keeps it: it sends what it was given
// in frames of at most `frame` bytes within the window the server granted, and grants window
// back for what it read once half a window has come.
class PeerStream {
 public:
  PeerStream(const Peer& peer, std::uint32_t id, std::size_t frame) : peer_(peer), id_(id), frame_(frame) {}

  // Bytes to send; `fin` half-closes the stream after them.
  void Queue(std::string_view bytes, bool fin = false) {
    pending_.append(bytes);
    fin_pending_ = fin_pending_ || fin;
  }
  // Sends one frame if the window allows, then takes in one frame from the server if one comes
  // within `wait_ms` (at once when a frame went out). False when nothing moved.
  bool Pump(int wait_ms) {
    bool moved = false;
    if (!pending_.empty() && window_ > 0) {
      const std::size_t n = std::min<std::size_t>({pending_.size(), window_, frame_});
      const bool last = n == pending_.size();
      peer_.Send(DataFrame(id_, pending_.substr(0, n), fin_pending_ && last ? kFlagFIN : 0));
      pending_.erase(0, n);
      window_ -= n;
      moved = true;
    }
    pollfd p{peer_.fd(), POLLIN, 0};
    if (::poll(&p, 1, moved ? 0 : wait_ms) <= 0) return moved;
    const Seen f = peer_.Next();
    if (f.type == -1) return moved;
    if (f.id != id_) return true;
    if (f.type == 1) window_ += f.length;
    if (f.type == 0) {
      received_ += f.payload;
      unacked_ += f.length;
      if (unacked_ >= kInitialWindow / 2) {
        peer_.Send(Update(id_, 0, unacked_));
        unacked_ = 0;
      }
    }
    if (f.flags & kFlagFIN) fin_ = true;
    if (f.flags & kFlagRST) reset_ = true;
    return true;
  }

  std::size_t pending() const { return pending_.size(); }
  std::string& received() { return received_; }
  bool fin() const { return fin_; }  // the server half-closed the stream
  bool reset() const { return reset_; }

 private:
  const Peer& peer_;
  const std::uint32_t id_;
  const std::size_t frame_;
  std::string pending_;
  bool fin_pending_ = false;
  std::uint64_t window_ = kInitialWindow;
  std::uint32_t unacked_ = 0;
  std::string received_;
  bool fin_ = false;
  bool reset_ = false;
};

struct Exchanged {
  std::size_t sent = 0;
  std::string received;
  bool fin = false;  // the server half-closed the stream
};

// Plays the client's end of stream `id` until all of `data` is sent and `expect` bytes came back,
// or nothing moved for two seconds.
inline Exchanged Exchange(const Peer& peer, std::uint32_t id, const std::string& data, std::size_t frame,
                          std::size_t expect, bool fin = false) {
  PeerStream stream(peer, id, frame);
  stream.Queue(data, fin);
  while ((stream.pending() > 0 || (stream.received().size() < expect && !stream.fin())) && !stream.reset()) {
    if (!stream.Pump(2000)) break;
  }
  return {data.size() - stream.pending(), std::move(stream.received()), stream.fin()};
}

}  // namespace vontra::sdk::backend::grpcplugin::yamux::testpeer
