#include "sdk/backend/grpcplugin/multiplexed_server.h"

#include <grpcpp/server_posix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin {

errors::Result<std::unique_ptr<MultiplexedServer>> MultiplexedServer::Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return errors::Errorf("socket path {} is too long", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::SystemCall("socket", path, errors::Errno(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    const int code = errno;
    ::close(fd);
    return errors::SystemCall("listen", path, errors::Errno(code));
  }
  return std::unique_ptr<MultiplexedServer>(new MultiplexedServer(fd));
}

MultiplexedServer::~MultiplexedServer() { Close(); }

void MultiplexedServer::Serve(grpc::Server& server, std::shared_ptr<const TlsTermination> tls,
                              std::function<void()> ended) {
  thread_ = std::thread([this, &server, tls = std::move(tls), ended = std::move(ended)] { Run(server, tls, ended); });
}

void MultiplexedServer::Run(grpc::Server& server, const std::shared_ptr<const TlsTermination>& tls,
                            const std::function<void()>& ended) {
  int conn = -1;
  {
    std::unique_lock lock(mu_);
    const int listener = listener_;
    lock.unlock();
    if (listener >= 0) {
      do {
        conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      } while (conn < 0 && errno == EINTR);
    }
    lock.lock();
    // The host makes exactly one connection: later ones are refused rather than left waiting.
    if (listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    }
    if (conn >= 0 && closed_) {
      ::close(conn);
      conn = -1;
    }
    if (conn >= 0) session_ = std::make_unique<yamux::Session>(conn);
  }

  if (session_) {
    while (auto stream = session_->Accept()) {
      std::erase_if(bridges_, [](const auto& bridge) { return bridge->done(); });
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        stream->Reset();
        continue;
      }
      grpc::AddInsecureChannelFromFd(&server, pair[1]);  // the server owns this end now
      bridges_.push_back(std::make_unique<StreamBridge>(std::move(stream), pair[0], tls));
    }
  }
  if (ended) ended();
}

void MultiplexedServer::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Wakes the accepting thread if the host never connected.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (session_) session_->Close();
  }
  if (thread_.joinable()) thread_.join();
  bridges_.clear();
  session_.reset();
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
}

}  // namespace vontra::sdk::backend::grpcplugin
