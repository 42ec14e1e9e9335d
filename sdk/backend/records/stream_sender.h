// StreamSender: what a stream runner sends its packets through. It checks what it is given and
// hands each packet to the StreamPacketSender of the call. One thread at a time may send; the
// packet sender must outlive the StreamSender.
#pragma once

#include "sdk/data/json/json_frame_writer.h"

#include <string>

#include "sdk/backend/records/stream.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend {

// Delivers one packet to the host.
class StreamPacketSender {
 public:
  virtual ~StreamPacketSender() = default;
  virtual errors::Error Send(const StreamPacket& packet) = 0;
};

class StreamSender {
 public:
  explicit StreamSender(StreamPacketSender& packet_sender) : packet_sender_(packet_sender) {}

  // Encodes the frame as JSON with the parts `include` names and sends it as one packet; an encoding
  // error is returned and nothing is sent.
  errors::Error SendFrame(const data::Frame& frame, data::FrameInclude include);
  // Sends the bytes as one packet when they are valid JSON; otherwise returns "invalid JSON data"
  // and sends nothing.
  errors::Error SendJSON(std::string bytes);
  // Sends the bytes as one packet without any check.
  errors::Error SendBytes(std::string bytes);

 private:
  StreamPacketSender& packet_sender_;
};

}  // namespace vontra::sdk::backend
