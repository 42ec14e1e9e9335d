// Bytes as lower-case hexadecimal text, two digits a byte: trace and span IDs, build IDs. A pure
// function; any thread may call it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vontra::sdk::text {

std::string HexEncode(std::span<const std::uint8_t> bytes);

}  // namespace vontra::sdk::text
