// Session: the server side of a yamux session over one connected stream socket. The peer opens
// streams (odd IDs), which are accepted here in the order they arrive; pings are answered at
// once; a frame that breaks the protocol ends the session with a go-away carrying the protocol
// error code. One reader thread, owned by the session, takes everything the peer sends; Accept,
// GoAway, Close and Wait may be called from any other thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sdk/backend/grpcplugin/yamux/frame.h"
#include "sdk/backend/grpcplugin/yamux/frame_decoder.h"
#include "sdk/backend/grpcplugin/yamux/stream.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin::yamux {

class SessionCore;

// Streams open at once; the peer's next one is refused with a reset.
inline constexpr std::size_t kMaxStreams = 1024;
// Streams opened by the peer and not yet accepted; beyond it a new stream is refused.
inline constexpr std::size_t kAcceptBacklog = 256;

class Session {
 public:
  // Serves the session on `fd`, which belongs to the session from now on.
  explicit Session(int fd);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the peer opened; null once the session has ended.
  std::shared_ptr<Stream> Accept();
  // Tells the peer, once, that no new streams will be accepted; open ones go on.
  void GoAway(GoAwayCode code = GoAwayCode::Normal);
  // Ends the session: a normal go-away if it is still up, every stream reset, the reader joined.
  void Close();
  // Returns once the session has ended, by the peer, by an error or by Close.
  void Wait();
  bool ended();
  // Why the session ended; empty while it runs and after a normal end.
  errors::Error error();
  // The code of the peer's go-away, if it sent one.
  std::optional<GoAwayCode> remote_go_away();

 private:
  void ReadLoop();
  errors::Error Handle(Frame frame);
  errors::Error HandleStreamFrame(Frame frame);
  // Opens the peer's stream `id`; null when it was refused.
  std::shared_ptr<Stream> Open(std::uint32_t id);
  void End(errors::Error why);

  const std::shared_ptr<SessionCore> core_;
  FrameDecoder decoder_;  // reader thread only

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Stream>> backlog_;
  bool ended_ = false;
  bool local_go_away_ = false;
  std::optional<GoAwayCode> remote_go_away_;
  errors::Error error_;
  std::thread reader_;
};

}  // namespace vontra::sdk::backend::grpcplugin::yamux
