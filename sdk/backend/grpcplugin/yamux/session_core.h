// SessionCore: what a yamux session and its streams share: the connection they write frames to
// (one frame at a time, from any thread) and the table of live streams. Internal to the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "sdk/backend/grpcplugin/yamux/frame.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin::yamux {

class Stream;

class SessionCore {
 public:
  explicit SessionCore(int fd);
  ~SessionCore();
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  int fd() const { return fd_; }

  // Writes one whole frame; frames from different threads never interleave. An error once the
  // connection has failed, was shut down, or took nothing for ten seconds.
  errors::Error Write(const Header& header, std::string_view payload = {});
  // Fails every later write and wakes the reader.
  void Shutdown();
  bool shut_down() const { return shut_down_; }

  // The stream table.
  std::shared_ptr<Stream> Find(std::uint32_t id);
  void Add(std::shared_ptr<Stream> stream);
  void Forget(std::uint32_t id);
  std::size_t Count();
  // Empties the table and returns what it held.
  std::map<std::uint32_t, std::shared_ptr<Stream>> TakeAll();

 private:
  const int fd_;
  std::atomic<bool> shut_down_{false};
  std::mutex write_mu_;
  std::mutex streams_mu_;
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
};

}  // namespace vontra::sdk::backend::grpcplugin::yamux
