#include "sdk/backend/grpcplugin/yamux/session.h"

#include <unistd.h>

#include <cerrno>
#include <map>

#include "sdk/backend/grpcplugin/yamux/session_core.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin::yamux {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

Session::Session(int fd) : core_(std::make_shared<SessionCore>(fd)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

Session::~Session() { Close(); }

std::shared_ptr<Stream> Session::Accept() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return ended_ || !backlog_.empty(); });
  if (ended_) return nullptr;
  auto stream = std::move(backlog_.front());
  backlog_.pop_front();
  return stream;
}

void Session::GoAway(GoAwayCode code) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || local_go_away_) return;
    // Set under the lock before the frame is written: Open reads it under the same lock, so no
    // stream is admitted once the go-away is on its way, and a second call sends nothing.
    local_go_away_ = true;
  }
  (void)core_->Write({.type = FrameType::GoAway, .length = static_cast<std::uint32_t>(code)});
}

void Session::Close() {
  GoAway(GoAwayCode::Normal);
  // Comes after the go-away, because no frame can be written once End has shut the socket down.
  // The shutdown also makes the reader's read return, so the join can finish.
  End({});
  if (reader_.joinable()) reader_.join();
}

void Session::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return ended_; });
}

bool Session::ended() {
  std::lock_guard lock(mu_);
  return ended_;
}

errors::Error Session::error() {
  std::lock_guard lock(mu_);
  return error_;
}

std::optional<GoAwayCode> Session::remote_go_away() {
  std::lock_guard lock(mu_);
  return remote_go_away_;
}

void Session::End(errors::Error why) {
  std::deque<std::shared_ptr<Stream>> unaccepted;
  std::map<std::uint32_t, std::shared_ptr<Stream>> open;
  {
    // Under the lock, so that no stream is opened after the table has been emptied.
    std::lock_guard lock(mu_);
    // The first caller decides the reason: after Close, the reader's own call stops here and
    // error_ stays empty.
    if (ended_) return;
    ended_ = true;
    error_ = why;
    unaccepted.swap(backlog_);
    core_->Shutdown();
    // This also breaks an ownership cycle: the table holds the streams and each stream holds the
    // core.
    open = core_->TakeAll();
  }
  for (auto& [id, stream] : open) stream->SessionEnded();
  for (auto& stream : unaccepted) stream->SessionEnded();
  changed_.notify_all();
}

void Session::ReadLoop() {
  std::string chunk(kReadChunk, '\0');
  while (true) {
    const ssize_t n = ::read(core_->fd(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Once this side has shut the socket down, a failing read counts as a normal end.
      End(core_->shut_down() ? errors::Error() : errors::SystemCall("read", "", errors::Errno(errno)));
      return;
    }
    if (n == 0) {
      // The peer closed the connection, or Close shut it down.
      End({});
      return;
    }
    decoder_.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    while (auto frame = decoder_.Next()) {
      errors::Error err = frame->ok() ? Handle(std::move(**frame)) : frame->error();
      if (err) {
        (void)core_->Write(
            {.type = FrameType::GoAway, .length = static_cast<std::uint32_t>(GoAwayCode::ProtocolError)});
        End(errors::Wrapf(err, "yamux protocol error: {}", err));
        return;
      }
    }
  }
}

errors::Error Session::Handle(Frame frame) {
  const Header& h = frame.header;
  switch (h.type) {
    case FrameType::Data:
    case FrameType::WindowUpdate:
      return HandleStreamFrame(std::move(frame));
    case FrameType::Ping:
      if (h.flags & kFlagSYN) {
        // A failed write shuts the connection down, and the next read ends the session.
        (void)core_->Write({.type = FrameType::Ping, .flags = kFlagACK, .length = h.length});
      }
      return {};
    case FrameType::GoAway: {
      std::lock_guard lock(mu_);
      remote_go_away_ = static_cast<GoAwayCode>(h.length);
      return {};
    }
  }
  return {};
}

errors::Error Session::HandleStreamFrame(Frame frame) {
  const Header& h = frame.header;
  if (h.stream_id == 0) return errors::Errorf("{} frame for stream 0", TypeName(h.type));
  std::shared_ptr<Stream> stream;
  if (h.flags & kFlagSYN) {
    if (h.stream_id % 2 == 0) return errors::Errorf("the client opened stream {}, an even ID", h.stream_id);
    if (core_->Find(h.stream_id)) return errors::Errorf("stream {} opened twice", h.stream_id);
    stream = Open(h.stream_id);
    // A refused stream is no protocol error: the frame is dropped and the session goes on.
    if (!stream) return {};
  } else {
    stream = core_->Find(h.stream_id);
    // Frames for streams already gone, or never opened, are dropped.
    if (!stream) return {};
  }

  // The payload goes in before the closing flags are applied, because Deliver drops data once the
  // peer has closed. A single frame may open a stream, carry data and end it.
  if (h.type == FrameType::Data) {
    if (auto err = stream->Deliver(std::move(frame.payload))) return err;
  } else {
    stream->GrowSendWindow(h.length);
  }
  if (h.flags & kFlagRST) {
    stream->RemoteReset();
  } else if (h.flags & kFlagFIN) {
    stream->RemoteClosed();
  }
  return {};
}

std::shared_ptr<Stream> Session::Open(std::uint32_t id) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mu_);
    if (!ended_ && !local_go_away_ && !remote_go_away_ && backlog_.size() < kAcceptBacklog &&
        core_->Count() < kMaxStreams) {
      // A stream the process has no descriptor for is refused like one over the limits.
      if (auto made = Stream::Create(core_, id); made.ok()) stream = std::move(*made);
    }
    if (stream) {
      // The acknowledgement goes out before anyone can accept the stream and write on it. A
      // failed write ends the session through the reader, as for every frame.
      (void)core_->Write({.type = FrameType::WindowUpdate, .flags = kFlagACK, .stream_id = id});
      core_->Add(stream);
      backlog_.push_back(stream);
    }
  }
  if (!stream) {
    (void)core_->Write({.type = FrameType::WindowUpdate, .flags = kFlagRST, .stream_id = id});
    return nullptr;
  }
  changed_.notify_all();
  return stream;
}

}  // namespace vontra::sdk::backend::grpcplugin::yamux
