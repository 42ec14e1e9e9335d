// FrameDecoder: turns the bytes of a session, in pieces of any size, into whole frames. A frame
// with an unknown version or type, or a data payload larger than any window, is an error after
// which the decoder yields nothing more. One decoder per connection, used by one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/backend/grpcplugin/yamux/frame.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin::yamux {

struct Frame {
  Header header;
  std::string payload;  // data frames only
};

class FrameDecoder {
 public:
  // Adds bytes read from the connection.
  void Feed(std::string_view bytes);
  // The next whole frame; nullopt while more bytes are needed; an error for a malformed frame.
  std::optional<errors::Result<Frame>> Next();
  // Bytes fed and not yet returned in a frame.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::optional<errors::Error> failed_;
};

}  // namespace vontra::sdk::backend::grpcplugin::yamux
