/*
 * Carries many gRPC connections over one accepted socket. Listen binds the outer socket and makes
 * the inner directory, and Serve starts a thread in Run, which accepts one connection, wraps it in
 * a session and bridges each stream to a fresh inner connection. The RPC server must already
 * listen on the inner address by then, or streams are reset. Run and Close hand the listener and
 * session over under mu_; the bridges pass to Close through the thread join.
 */
#include "sdk/backend/grpcplugin/multiplexed_server.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sdk/backend/grpcplugin/unix_socket.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin {

errors::Result<std::unique_ptr<MultiplexedServer>> MultiplexedServer::Listen(const std::string& path) {
  auto addr = UnixAddress(path);
  if (!addr.ok()) return addr.error();
  // mkdtemp makes the directory 0700: the plaintext inner socket is for this process alone.
  std::string inner_dir = std::filesystem::path(path).parent_path().string() + "/plugin-mux-XXXXXX";
  if (::mkdtemp(inner_dir.data()) == nullptr) return errors::SystemCall("mkdtemp", inner_dir, errors::Errno(errno));
  // Checked now so that an unusable inner path fails Listen instead of each later ConnectInner.
  // For "/run/p.sock" the inner socket is "/run/plugin-mux-" plus six generated characters and
  // "/s".
  if (auto inner = UnixAddress(inner_dir + "/s"); !inner.ok()) {
    ::rmdir(inner_dir.c_str());
    return inner.error();
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 1) != 0) {
    // Saved first because close and rmdir may overwrite errno.
    const int code = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(inner_dir.c_str());
    return errors::SystemCall("listen", path, errors::Errno(code));
  }
  return std::unique_ptr<MultiplexedServer>(new MultiplexedServer(fd, std::move(inner_dir)));
}

errors::Result<int> MultiplexedServer::ConnectInner() const {
  auto addr = UnixAddress(inner_path_);
  if (!addr.ok()) return addr.error();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::SystemCall("socket", inner_path_, errors::Errno(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    const int code = errno;
    ::close(fd);
    return errors::SystemCall("connect", inner_path_, errors::Errno(code));
  }
  return fd;
}

MultiplexedServer::~MultiplexedServer() { Close(); }

void MultiplexedServer::Serve(std::shared_ptr<const TlsTermination> tls, EndedFunc ended) {
  thread_ = std::thread([this, tls = std::move(tls), ended = std::move(ended)] { Run(tls, ended); });
}

void MultiplexedServer::Run(const std::shared_ptr<const TlsTermination>& tls, const EndedFunc& ended) {
  int conn = -1;
  {
    std::unique_lock lock(mu_);
    // Copied so that accept4 blocks without mu_, which Close needs in order to shut the listener
    // down and wake this thread.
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
    // Close may have run while the lock was free and found no session to end. Starting one now
    // would leave Accept waiting and Close stuck in its join.
    if (conn >= 0 && closed_) {
      ::close(conn);
      conn = -1;
    }
    if (conn >= 0) session_ = std::make_unique<yamux::Session>(conn);
  }

  if (session_) {
    while (auto stream = session_->Accept()) {
      // Finished bridges are dropped only when another stream arrives, so the last ones stay until
      // then or until Close.
      std::erase_if(bridges_, [](const auto& bridge) { return bridge->done(); });
      // A stream that cannot reach the RPC server is refused; the host sees its gRPC connection fail.
      auto fd = ConnectInner();
      if (!fd.ok()) {
        stream->Reset();
        continue;
      }
      bridges_.push_back(std::make_unique<StreamBridge>(std::move(stream), *fd, tls));
    }
  }
  // Runs even when no connection was taken, then with an empty error. The callback must not call
  // Close, which would join the thread it runs on.
  if (ended) ended(session_ ? session_->error() : errors::Error());
}

void MultiplexedServer::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Wakes the accepting thread if the host never connected.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (session_) session_->Close();
  }
  // After the join no other thread uses the members below, so they are cleared without the lock. A
  // second Close, such as the destructor's, finds nothing left to release.
  if (thread_.joinable()) thread_.join();
  bridges_.clear();
  session_.reset();
  // Still open here only if Serve was never called, since Run closes it otherwise.
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
  if (!inner_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(inner_dir_, ec);
    inner_dir_.clear();
  }
}

}  // namespace vontra::sdk::backend::grpcplugin
