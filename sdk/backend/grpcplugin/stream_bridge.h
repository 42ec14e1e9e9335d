// StreamBridge: joins one stream of the multiplexed session to one end of a socket pair whose
// other end the RPC server serves as a connection. With TLS the bridge terminates it: the stream
// carries TLS records and the socket pair plaintext. One thread per bridge, owned by it, moves the
// bytes both ways without ever blocking on either side, so a slow stream stalls nobody else; in
// plaintext the session's reader writes the peer's bytes to the socket itself whenever the socket
// takes them and the bridge holds none.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "sdk/backend/grpcplugin/tls_termination.h"
#include "sdk/backend/grpcplugin/yamux/stream.h"

namespace vontra::sdk::backend::grpcplugin {

class StreamBridge {
 public:
  // Starts moving bytes between `stream` and `fd`, which belongs to the bridge from now on.
  // `tls` null: plaintext.
  StreamBridge(std::shared_ptr<yamux::Stream> stream, int fd, std::shared_ptr<const TlsTermination> tls);
  // Resets the stream if it is still open and joins the thread.
  ~StreamBridge();
  StreamBridge(const StreamBridge&) = delete;
  StreamBridge& operator=(const StreamBridge&) = delete;

  // True once both directions have ended.
  bool done() const { return done_; }

 private:
  void Run();

  const std::shared_ptr<yamux::Stream> stream_;
  const int fd_;
  const std::shared_ptr<const TlsTermination> tls_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace vontra::sdk::backend::grpcplugin
