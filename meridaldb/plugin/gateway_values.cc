/*
 * Turns the raw bytes of uuid, varint and decimal values into text or 64-bit integers. The
 * FromValue functions check which member a value holds before they read it. Number conversions
 * split off the sign, take the absolute value from Magnitude, and build either text through Digits
 * or an integer by shifting bytes in; the sign goes back on last.
 */
#include "meridaldb/plugin/gateway_values.h"

#include <algorithm>
#include <vector>

namespace vontra::meridaldb::plugin {
namespace {

namespace errors = sdk::errors;

// The magnitude of two's complement bytes, big-endian, without leading zeros.
std::vector<std::uint8_t> Magnitude(std::string_view bytes, bool negative) {
  std::vector<std::uint8_t> mag(bytes.begin(), bytes.end());
  // Negates by inverting the bits and adding one, the carry moving left while bytes wrap to zero:
  // FF 00 (-256) becomes 00 FF, then 01 00.
  if (negative) {
    for (auto& b : mag) b = static_cast<std::uint8_t>(~b);
    for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
      if (++*it != 0) break;
    }
  }
  auto first = std::find_if(mag.begin(), mag.end(), [](std::uint8_t b) { return b != 0; });
  // Zero ends up empty, and a leading 00 sign byte goes too, so the size tells callers whether the
  // value fits in 8 bytes.
  mag.erase(mag.begin(), first);
  return mag;
}

// The decimal digits of a big-endian magnitude ("0" for none).
std::string Digits(std::vector<std::uint8_t> mag) {
  if (mag.empty()) return "0";
  if (mag.size() <= 8) {
    std::uint64_t v = 0;
    for (std::uint8_t b : mag) v = (v << 8) | b;
    return std::to_string(v);
  }
  // Repeated division by 10^9, least significant chunk first.
  std::vector<std::uint32_t> chunks;
  while (!mag.empty()) {
    std::uint64_t rem = 0;
    // One long division in place. `rem` stays below 10^9, so `cur` is below 256 × 10^9 and the
    // quotient fits in a byte.
    for (auto& b : mag) {
      const std::uint64_t cur = (rem << 8) | b;
      b = static_cast<std::uint8_t>(cur / 1'000'000'000);
      rem = cur % 1'000'000'000;
    }
    chunks.push_back(static_cast<std::uint32_t>(rem));
    auto first = std::find_if(mag.begin(), mag.end(), [](std::uint8_t b) { return b != 0; });
    mag.erase(mag.begin(), first);
  }
  std::string out = std::to_string(chunks.back());
  // Chunks after the top one are padded to nine digits, or inner zeros would be lost: a chunk of
  // 42 adds 000000042.
  for (auto it = chunks.rbegin() + 1; it != chunks.rend(); ++it) {
    std::string part = std::to_string(*it);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

}  // namespace

std::string Uuid::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string BigInteger::String() const {
  const bool negative = Negative();
  std::string digits = Digits(Magnitude(bytes_, negative));
  return negative ? "-" + digits : digits;
}

std::optional<std::uint64_t> BigInteger::ToUint64() const {
  if (Negative()) return std::nullopt;
  auto mag = Magnitude(bytes_, false);
  if (mag.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint8_t b : mag) v = (v << 8) | b;
  return v;
}

std::optional<std::int64_t> BigInteger::ToInt64() const {
  const bool negative = Negative();
  auto mag = Magnitude(bytes_, negative);
  if (mag.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint8_t b : mag) v = (v << 8) | b;
  if (negative) {
    // A negative value may reach 2^63, one more than a positive one. Negating in unsigned
    // arithmetic avoids signed overflow for that lowest value.
    if (v > (std::uint64_t{1} << 63)) return std::nullopt;
    return static_cast<std::int64_t>(~v + 1);
  }
  if (v >= (std::uint64_t{1} << 63)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::string Decimal::String() const {
  const bool negative = unscaled.Negative();
  std::string digits = Digits(Magnitude(unscaled.bytes(), negative));
  if (scale <= 0) {
    // Widened before the negation, since the lowest 32-bit scale has no positive counterpart. Zero
    // gets no extra zeros.
    if (digits != "0") digits.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
  } else {
    const auto s = static_cast<std::size_t>(scale);
    // Pads until one digit stands before the point: 5 with scale 3 becomes 0005, then 0.005.
    if (digits.size() <= s) digits.insert(0, s - digits.size() + 1, '0');
    digits.insert(digits.size() - s, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

errors::Result<Uuid> UuidFromValue(const stargate::Value& value) {
  if (value.inner_case() != stargate::Value::kUuid) return errors::New("not a uuid");
  const std::string& bytes = value.uuid().value();
  // The copy below relies on this check: more than 16 bytes would run past the array.
  if (bytes.size() != 16) return errors::Errorf("invalid UUID (got {} bytes)", bytes.size());
  Uuid u;
  std::copy(bytes.begin(), bytes.end(), u.bytes.begin());
  return u;
}

errors::Result<Decimal> DecimalFromValue(const stargate::Value& value) {
  if (value.inner_case() != stargate::Value::kDecimal) return errors::New("not a decimal");
  Decimal d;
  d.unscaled = BigInteger(value.decimal().value());
  // The cast brings back the sign: 4294967293 in the unsigned field is scale -3.
  d.scale = static_cast<std::int32_t>(value.decimal().scale());
  return d;
}

errors::Result<BigInteger> VarintFromValue(const stargate::Value& value) {
  if (value.inner_case() != stargate::Value::kVarint) return errors::New("not a varint");
  return BigInteger(value.varint().value());
}

}  // namespace vontra::meridaldb::plugin
