// Reading the gateway's encoded values: UUIDs, decimals and variable-length integers of a result
// row. Decimals and varints arrive as big-endian two's complement bytes (the byte form of a Java
// BigInteger), a decimal's scale as a signed 32-bit number in an unsigned field. Pure functions;
// any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // The canonical lower-case form, 8-4-4-4-12 hexadecimal digits.
  std::string String() const;
};

// An integer of any size, as the gateway sends it.
class BigInteger {
 public:
  BigInteger() = default;
  // `bytes` is big-endian two's complement; no bytes at all is 0.
  explicit BigInteger(std::string bytes) : bytes_(std::move(bytes)) {}

  bool Negative() const { return !bytes_.empty() && (static_cast<std::uint8_t>(bytes_[0]) & 0x80) != 0; }
  // The exact decimal text ("-15", "18446744073709551616").
  std::string String() const;
  // The value when it fits.
  std::optional<std::uint64_t> ToUint64() const;
  std::optional<std::int64_t> ToInt64() const;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct Decimal {
  BigInteger unscaled;
  std::int32_t scale = 0;  // the value is unscaled × 10^(−scale)
  // The exact decimal text: 12345 with scale 2 is 123.45, 150 with scale 2 is 1.50, 5 with scale 3
  // is 0.005, -15 with scale -3 is -15000.
  std::string String() const;
};

// The value's uuid member; "not a uuid", or "invalid UUID (got %d bytes)" unless it has 16 bytes.
sdk::errors::Result<Uuid> UuidFromValue(const stargate::Value& value);
// The value's decimal member; "not a decimal" for any other member.
sdk::errors::Result<Decimal> DecimalFromValue(const stargate::Value& value);
// The value's varint member; "not a varint" for any other member.
sdk::errors::Result<BigInteger> VarintFromValue(const stargate::Value& value);

}  // namespace vontra::meridaldb::plugin
