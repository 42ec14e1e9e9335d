#include "sdk/backend/grpcplugin/yamux/stream.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "sdk/backend/grpcplugin/yamux/session_core.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin::yamux {
namespace {

// Window is given back once half of it has been read: fewer update frames, and the peer always
// has at least half a window to send with.
constexpr std::uint32_t kWindowUpdateThreshold = kInitialWindow / 2;

// Payloads smaller than this join the one before them instead of being kept on their own, so that
// a peer sending tiny frames cannot make a window's worth of bytes cost many times its size.
constexpr std::size_t kJoinBelow = 4096;

}  // namespace

errors::Result<std::shared_ptr<Stream>> Stream::Create(std::shared_ptr<SessionCore> core, std::uint32_t id) {
  const int event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd < 0) return errors::SystemCall("eventfd", "", errors::Errno(errno));
  return std::shared_ptr<Stream>(new Stream(std::move(core), id, event_fd));
}

Stream::Stream(std::shared_ptr<SessionCore> core, std::uint32_t id, int event_fd)
    : core_(std::move(core)),
      id_(id),
      event_fd_(event_fd),
      recv_window_(kInitialWindow),
      send_window_(kInitialWindow) {}

Stream::~Stream() { ::close(event_fd_); }

void Stream::Signal() const {
  const std::uint64_t one = 1;
  // Only fails when the counter is about to overflow, and then it is readable anyway.
  [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
}

void Stream::ForgetIfDone() {
  if (forgotten_ || !(reset_ || (local_closed_ && remote_closed_))) return;
  forgotten_ = true;
  core_->Forget(id_);
}

Stream::ReadResult Stream::Read(std::size_t max) {
  ReadResult out;
  std::uint32_t grant = 0;
  bool left_behind = false;
  {
    std::lock_guard lock(mu_);
    const std::size_t take = std::min(max, buffered_);
    for (std::size_t left = take; left > 0;) {
      std::string& front = received_.front();
      const std::size_t n = std::min(left, front.size() - front_pos_);
      const bool whole = front_pos_ == 0 && n == front.size();
      if (whole && out.data.empty()) {
        out.data = std::move(front);  // a whole payload, as it came
      } else {
        out.data.append(front, front_pos_, n);
      }
      left -= n;
      front_pos_ += n;
      if (whole || front_pos_ == front.size()) {
        received_.pop_front();
        front_pos_ = 0;
      }
    }
    buffered_ -= take;
    // The peer may already have sent all its window allows: nothing else would wake the reader
    // for the rest.
    left_behind = take > 0 && buffered_ > 0;
    // What the caller took is bound for the sink: the reader must not pass it by.
    if (take > 0) sink_held_ = true;
    grant = Consumed(take);
    out.reset = reset_;
    out.eof = remote_closed_ && buffered_ == 0;
  }
  Grant(grant);
  if (left_behind) Signal();
  return out;
}

std::uint32_t Stream::Consumed(std::size_t n) {
  consumed_ += static_cast<std::uint32_t>(n);
  if (consumed_ < kWindowUpdateThreshold || remote_closed_ || reset_) return 0;
  const std::uint32_t grant = std::exchange(consumed_, 0);
  recv_window_ += grant;
  return grant;
}

void Stream::Grant(std::uint32_t delta) {
  if (delta == 0) return;
  // A failure here ends the session, which every stream learns from SessionEnded.
  (void)core_->Write({.type = FrameType::WindowUpdate, .stream_id = id_, .length = delta});
}

void Stream::SetSink(int fd) {
  std::lock_guard lock(mu_);
  sink_ = fd;
}

void Stream::SinkDrained() {
  std::lock_guard lock(mu_);
  if (buffered_ == 0) sink_held_ = false;
}

errors::Result<std::size_t> Stream::TryWrite(std::string_view data) {
  std::size_t n = 0;
  {
    std::lock_guard lock(mu_);
    if (reset_) return errors::New("stream reset");
    if (local_closed_) return errors::New("stream closed for writing");
    n = static_cast<std::size_t>(std::min<std::uint64_t>({data.size(), send_window_, kMaxDataPayload}));
    send_window_ -= n;
  }
  if (n == 0) return n;
  if (auto err = core_->Write({.type = FrameType::Data, .stream_id = id_, .length = static_cast<std::uint32_t>(n)},
                              data.substr(0, n))) {
    return err;
  }
  return n;
}

errors::Error Stream::Close() {
  {
    std::lock_guard lock(mu_);
    if (reset_ || local_closed_) return {};
    local_closed_ = true;
  }
  auto err = core_->Write({.type = FrameType::WindowUpdate, .flags = kFlagFIN, .stream_id = id_});
  std::lock_guard lock(mu_);
  ForgetIfDone();
  return err;
}

void Stream::Reset() {
  {
    std::lock_guard lock(mu_);
    if (reset_) return;
    reset_ = true;
    ForgetIfDone();
  }
  (void)core_->Write({.type = FrameType::WindowUpdate, .flags = kFlagRST, .stream_id = id_});
  Signal();
}

errors::Error Stream::Deliver(std::string payload) {
  std::uint32_t grant = 0;
  {
    std::lock_guard lock(mu_);
    if (payload.size() > recv_window_) {
      return errors::Errorf("stream {} received {} bytes with a window of {}", id_, payload.size(), recv_window_);
    }
    recv_window_ -= static_cast<std::uint32_t>(payload.size());
    // Data after a reset or a half close from the peer is dropped: nobody will read it.
    if (reset_ || remote_closed_ || payload.empty()) return {};
    std::size_t direct = 0;
    if (sink_ >= 0 && !sink_held_ && buffered_ == 0) {
      // Under the lock, so that the sink's owner cannot close it meanwhile; never blocking. What
      // the sink does not take now (it is full, or gone) waits for Read.
      const ssize_t n = ::send(sink_, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) direct = static_cast<std::size_t>(n);
      grant = Consumed(direct);
    }
    if (direct < payload.size()) {
      payload.erase(0, direct);
      buffered_ += payload.size();
      if (!received_.empty() && payload.size() < kJoinBelow) {
        received_.back().append(payload);
      } else {
        received_.push_back(std::move(payload));
      }
      Signal();
    }
  }
  Grant(grant);
  return {};
}

void Stream::GrowSendWindow(std::uint32_t delta) {
  if (delta == 0) return;
  std::lock_guard lock(mu_);
  send_window_ += delta;
  Signal();
}

void Stream::RemoteClosed() {
  std::lock_guard lock(mu_);
  remote_closed_ = true;
  ForgetIfDone();
  Signal();
}

void Stream::RemoteReset() {
  std::lock_guard lock(mu_);
  reset_ = true;
  ForgetIfDone();
  Signal();
}

void Stream::SessionEnded() {
  std::lock_guard lock(mu_);
  reset_ = true;
  forgotten_ = true;  // the table is gone with the session
  Signal();
}

}  // namespace vontra::sdk::backend::grpcplugin::yamux
