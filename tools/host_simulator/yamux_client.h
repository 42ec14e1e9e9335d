// YamuxClient: the host's end of a multiplexed plugin connection. It makes the one connection to
// the plugin's socket, runs the session client over it, and listens on a Unix socket of its own:
// each connection made there becomes a new stream of the session, so an ordinary gRPC channel,
// plain or with TLS, reaches the plugin through it. Written from the session protocol alone; it
// shares nothing with the plugin's server. Threads: one reads the session, one accepts local
// connections, one per stream carries the local side's bytes out; Close joins them all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

class YamuxClient {
 public:
  // Connects to the plugin at `plugin_socket` and listens at `local_socket`.
  static sdk::errors::Result<std::unique_ptr<YamuxClient>> Connect(const std::string& plugin_socket,
                                                                   const std::string& local_socket);
  ~YamuxClient();
  YamuxClient(const YamuxClient&) = delete;
  YamuxClient& operator=(const YamuxClient&) = delete;

  // The gRPC target of the local socket.
  std::string Target() const { return "unix:" + local_path_; }
  // Sends a ping with `value` and waits up to two seconds for the plugin to echo it.
  sdk::errors::Error Ping(std::uint32_t value);
  // Sends a normal go-away, closes the connection and joins every thread.
  void Close();

 private:
  struct Link;
  YamuxClient() = default;
  void ReadSession();
  void AcceptLocal();
  void Pump(std::shared_ptr<Link> link);
  bool Send(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
            const char* payload = nullptr);
  void Drop(std::uint32_t id);

  int conn_ = -1;
  int listener_ = -1;
  std::string local_path_;
  std::mutex write_mu_;

  std::mutex mu_;
  std::condition_variable changed_;
  bool closing_ = false;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Link>> links_;
  std::vector<std::thread> pumps_;
  std::map<std::uint32_t, bool> pongs_;
  std::thread reader_;
  std::thread acceptor_;
};

}  // namespace vontra::tools::host_simulator
