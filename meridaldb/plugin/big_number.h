// Integers of any size as the gateway sends them (varint values and the unscaled part of decimals:
// big-endian two's-complement bytes, an empty string being 0), and the texts and numbers read from
// them. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::meridaldb::plugin {

// Texts of numbers are refused beyond this length: a few bytes on the wire must not become a
// gigabyte of digits (a decimal with scale -2^31), nor cost quadratic time.
inline constexpr size_t kMaxNumberTextLength = 1000;

// The value when it fits, else nothing.
std::optional<int64_t> BigIntegerToInt64(std::string_view bytes);
std::optional<uint64_t> BigIntegerToUint64(std::string_view bytes);

// The exact decimal text ("-15", "128"); fails when it would be longer than kMaxNumberTextLength.
sdk::errors::Result<std::string> BigIntegerText(std::string_view bytes);

// The scale of a decimal is a signed 32-bit number carried in an unsigned field.
constexpr int32_t DecimalScale(uint32_t wire_scale) { return static_cast<int32_t>(wire_scale); }

// The exact text of unscaled × 10^-scale: the unscaled digits with the decimal point placed by the
// scale (150 with scale 2 is "1.50", 5 with scale 3 is "0.005"); a negative scale appends zeros
// (12 with scale -3 is "12000"). Fails when the text would be longer than kMaxNumberTextLength.
sdk::errors::Result<std::string> DecimalText(std::string_view unscaled, int32_t scale);

// The decimal read as the nearest 64-bit float, as its exact text would read (a value too small
// for a float reads as the nearest one, 0 included). Fails when it is beyond the float range or its
// unscaled digits are too many to write. Allocates nothing when the unscaled value fits 64 bits.
sdk::errors::Result<double> DecimalToFloat64(std::string_view unscaled, int32_t scale);

}  // namespace vontra::meridaldb::plugin
