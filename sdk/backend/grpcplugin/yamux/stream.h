// Stream: one bidirectional byte stream of a yamux session, with its own receive and send
// windows. Nothing here blocks: the user waits on event_fd(), an eventfd counter that becomes
// readable whenever data, window, half close, reset or the end of the session may have changed,
// and again after a Read that took bytes and left some behind; it reads the counter empty, then
// reads and writes what it can. Any thread may call any operation; the session's reader thread
// delivers what the peer sends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin::yamux {

class SessionCore;

class Stream {
 public:
  // Fails when no event counter can be made (the process is out of descriptors, say).
  static errors::Result<std::shared_ptr<Stream>> Create(std::shared_ptr<SessionCore> core, std::uint32_t id);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::uint32_t id() const { return id_; }
  int event_fd() const { return event_fd_; }

  struct ReadResult {
    std::string data;
    bool eof = false;    // the peer half-closed and everything it sent has been read
    bool reset = false;  // the stream was reset or the session ended: nothing more will come
  };
  // Takes up to `max` received bytes and gives the peer back window for them; raises the event
  // again when it took some and more are waiting.
  ReadResult Read(std::size_t max);

  // Lets the session's reader thread write what the peer sends straight to `fd` (a non-blocking
  // stream socket; -1: no more) while nothing waits before it: bytes that `fd` does not take at
  // once are kept for Read as usual. After a Read that took bytes the reader waits until
  // SinkDrained says they all went to `fd`. The caller unsets the sink before it closes `fd`.
  void SetSink(int fd);
  void SinkDrained();

  // Sends as much of `data` as the peer's window allows now; 0 when the window is used up. An
  // error once the stream was reset, closed for writing or the session ended.
  errors::Result<std::size_t> TryWrite(std::string_view data);

  // Half close: the peer reads end of stream after what was sent.
  errors::Error Close();
  // Abandons the stream in both directions.
  void Reset();

  // Called by the session's reader thread for what the peer sends on this stream.
  errors::Error Deliver(std::string payload);  // error: the peer went past its window
  void GrowSendWindow(std::uint32_t delta);
  void RemoteClosed();
  void RemoteReset();
  void SessionEnded();

 private:
  Stream(std::shared_ptr<SessionCore> core, std::uint32_t id, int event_fd);
  void Signal() const;
  void ForgetIfDone();  // with mu_ held
  // Counts `n` bytes as read, with mu_ held; the window to give back now, if any.
  std::uint32_t Consumed(std::size_t n);
  // Gives the peer `delta` more window; without mu_.
  void Grant(std::uint32_t delta);

  const std::shared_ptr<SessionCore> core_;
  const std::uint32_t id_;
  const int event_fd_;

  std::mutex mu_;
  std::deque<std::string> received_;  // payloads as they came, not yet read
  std::size_t front_pos_ = 0;         // what was read of the first
  std::size_t buffered_ = 0;          // bytes not yet read
  std::uint32_t recv_window_;         // what the peer may still send
  std::uint32_t consumed_ = 0;        // read but not yet given back as window
  int sink_ = -1;
  bool sink_held_ = false;  // bytes taken by Read have not all reached the sink yet
  std::uint64_t send_window_;
  bool local_closed_ = false;
  bool remote_closed_ = false;
  bool reset_ = false;
  bool forgotten_ = false;
};

}  // namespace vontra::sdk::backend::grpcplugin::yamux
