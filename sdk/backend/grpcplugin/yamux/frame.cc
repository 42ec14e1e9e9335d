/*
 * Converts a Header to its twelve wire bytes and back, and names frame types for messages.
 * Encoding and decoding use the same offsets, so a decoded header encodes to the bytes it came
 * from.
 */
#include "sdk/backend/grpcplugin/yamux/frame.h"

namespace vontra::sdk::backend::grpcplugin::yamux {
namespace {

void Put16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}

void Put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (24 - 8 * i));
}

std::uint32_t Get(const char* p, int n) {
  std::uint32_t v = 0;
  // The cast matters where char is signed: a byte such as 0x80 would otherwise widen to a negative
  // value and set all higher bits. Bytes 00 04 00 00 give 262144.
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::array<char, kHeaderSize> EncodeHeader(const Header& header) {
  std::array<char, kHeaderSize> out{};
  out[0] = static_cast<char>(header.version);
  out[1] = static_cast<char>(header.type);
  Put16(&out[2], header.flags);
  Put32(&out[4], header.stream_id);
  Put32(&out[8], header.length);
  return out;
}

Header DecodeHeader(const char* bytes) {
  return Header{
      .version = static_cast<std::uint8_t>(bytes[0]),
      .type = static_cast<FrameType>(static_cast<std::uint8_t>(bytes[1])),
      .flags = static_cast<std::uint16_t>(Get(bytes + 2, 2)),
      .stream_id = Get(bytes + 4, 4),
      .length = Get(bytes + 8, 4),
  };
}

std::string TypeName(FrameType type) {
  switch (type) {
    case FrameType::Data:
      return "data";
    case FrameType::WindowUpdate:
      return "window update";
    case FrameType::Ping:
      return "ping";
    case FrameType::GoAway:
      return "go away";
  }
  // Reached for a byte outside the enum, which DecodeHeader casts unchecked; 9 gives "9".
  return std::to_string(static_cast<int>(type));
}

}  // namespace vontra::sdk::backend::grpcplugin::yamux
