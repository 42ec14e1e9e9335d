/*
 * Funnels frames, checked JSON and raw bytes through SendBytes, which wraps them in a StreamPacket
 * for the packet sender.
 */
#include "sdk/backend/records/stream_sender.h"

#include <utility>

#include "sdk/data/json/json_valid.h"

namespace vontra::sdk::backend {

errors::Error StreamSender::SendFrame(const data::Frame& frame, data::FrameInclude include) {
  // A frame goes straight to SendBytes once encoded, without the validity scan that SendJSON
  // makes.
  auto json = data::FrameToJSON(frame, include);
  if (!json.ok()) return json.error();
  return SendBytes(std::move(json).value());
}

errors::Error StreamSender::SendJSON(std::string bytes) {
  if (!data::IsValidJSON(bytes)) return errors::New("invalid JSON data");
  return SendBytes(std::move(bytes));
}

errors::Error StreamSender::SendBytes(std::string bytes) {
  return packet_sender_.Send(StreamPacket{.Data = std::move(bytes)});
}

}  // namespace vontra::sdk::backend
