/*
 * Looks up each byte's two halves in a digit table, filling a string sized up front.
 */
#include "sdk/text/hex.h"

namespace vontra::sdk::text {

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * bytes.size(), '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0x3A gives '3', then 'a'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace vontra::sdk::text
