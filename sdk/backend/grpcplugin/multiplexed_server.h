// MultiplexedServer: serving the plugin over one multiplexed connection. The host connects once
// to the plugin's socket and opens every gRPC connection as a stream of a yamux session on it;
// each stream is joined to a connection of its own to the RPC server, which listens in plaintext
// on an inner socket in a directory only this process's user can enter. Listen, Serve and Close
// are called from the serving thread; the session, the accepting and the bridges run on threads
// owned here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/backend/grpcplugin/stream_bridge.h"
#include "sdk/backend/grpcplugin/tls_termination.h"
#include "sdk/backend/grpcplugin/yamux/session.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin {

class MultiplexedServer {
 public:
  // Binds a Unix socket at `path` and listens for the host; makes the private directory of the
  // inner socket beside it.
  static errors::Result<std::unique_ptr<MultiplexedServer>> Listen(const std::string& path);
  ~MultiplexedServer();
  MultiplexedServer(const MultiplexedServer&) = delete;
  MultiplexedServer& operator=(const MultiplexedServer&) = delete;

  // Where the RPC server must listen for the streams ("unix:/path").
  std::string inner_address() const { return "unix:" + inner_path_; }

  // Accepts the host's connection and joins each stream of its session to the inner socket,
  // terminating TLS with `tls` when it is set. `ended` runs once the session is over (the host closed it, it broke, or
  // Close ended it), on the accepting thread, with the reason when it broke.
  using EndedFunc = std::function<void(const errors::Error& why)>;
  void Serve(std::shared_ptr<const TlsTermination> tls, EndedFunc ended);
  // Ends the session and every stream and joins every thread; the host's socket file stays, the
  // inner directory goes.
  void Close();

 private:
  MultiplexedServer(int listener, std::string inner_dir)
      : listener_(listener), inner_dir_(std::move(inner_dir)), inner_path_(inner_dir_ + "/s") {}
  void Run(const std::shared_ptr<const TlsTermination>& tls, const EndedFunc& ended);
  // A new connection to the inner socket.
  errors::Result<int> ConnectInner() const;

  std::mutex mu_;
  int listener_;           // -1 once the host's connection was taken or Close ran
  std::string inner_dir_;  // empty once removed
  const std::string inner_path_;
  bool closed_ = false;
  std::unique_ptr<yamux::Session> session_;
  std::thread thread_;
  std::vector<std::unique_ptr<StreamBridge>> bridges_;  // the accepting thread's, then Close's
};

}  // namespace vontra::sdk::backend::grpcplugin
