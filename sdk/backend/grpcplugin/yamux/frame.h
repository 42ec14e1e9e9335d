// The frames of a yamux session: a 12-byte big-endian header (version, type, flags, stream ID,
// length) and, for data frames, that many payload bytes. Constants and pure functions over
// values; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vontra::sdk::backend::grpcplugin::yamux {

inline constexpr std::uint8_t kProtocolVersion = 0;
inline constexpr std::size_t kHeaderSize = 12;

enum class FrameType : std::uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };

inline constexpr std::uint16_t kFlagSYN = 1;  // opens a stream, or asks for a ping answer
inline constexpr std::uint16_t kFlagACK = 2;  // accepts a stream, or answers a ping
inline constexpr std::uint16_t kFlagFIN = 4;  // the sender writes no more on the stream
inline constexpr std::uint16_t kFlagRST = 8;  // the stream is refused or abandoned

// The length field of a go-away frame.
enum class GoAwayCode : std::uint32_t { Normal = 0, ProtocolError = 1, InternalError = 2 };

// Every stream starts with this receive window in each direction; only data payload counts.
inline constexpr std::uint32_t kInitialWindow = 256 * 1024;
// No peer is ever granted more than the initial window, so a larger data frame is always an error.
inline constexpr std::uint32_t kMaxDataPayload = kInitialWindow;

struct Header {
  std::uint8_t version = kProtocolVersion;
  FrameType type = FrameType::Data;
  std::uint16_t flags = 0;
  std::uint32_t stream_id = 0;  // 0 for the session itself (ping, go-away)
  // Payload size of a data frame, window delta of an update, opaque value of a ping, code of a
  // go-away.
  std::uint32_t length = 0;

  bool operator==(const Header&) const = default;
};

std::array<char, kHeaderSize> EncodeHeader(const Header& header);

// Reads the twelve bytes at `bytes` as they are, without checking version or type.
Header DecodeHeader(const char* bytes);

// "data", "window update", "ping", "go away", or the number of an unknown type.
std::string TypeName(FrameType type);

}  // namespace vontra::sdk::backend::grpcplugin::yamux
