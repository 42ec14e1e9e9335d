#include "meridaldb/plugin/big_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;

namespace {

bool NegativeBytes(std::string_view b) { return !b.empty() && (static_cast<uint8_t>(b[0]) & 0x80) != 0; }

// Drops leading bytes that only extend the sign (0x00 before a clear top bit, 0xFF before a set
// one), so that the length says how large the number is.
std::string_view TrimSignExtension(std::string_view b) {
  while (b.size() > 1) {
    const auto first = static_cast<uint8_t>(b[0]);
    const bool next_negative = (static_cast<uint8_t>(b[1]) & 0x80) != 0;
    if ((first == 0x00 && !next_negative) || (first == 0xFF && next_negative)) {
      b.remove_prefix(1);
    } else {
      break;
    }
  }
  return b;
}

// Decimal digits of a non-negative big-endian magnitude (no sign), or nothing when they would be
// more than `max_digits`.
std::optional<std::string> MagnitudeDigits(std::vector<uint8_t> mag, size_t max_digits) {
  size_t start = 0;
  while (start < mag.size() && mag[start] == 0) ++start;
  if (start == mag.size()) return std::string("0");
  // 8 bits hold at most log10(256) < 2.41 digits; refuse before the quadratic work.
  const size_t bytes = mag.size() - start;
  if (bytes * 241 / 100 > max_digits + 3) return std::nullopt;

  // Big-endian 32-bit limbs, divided by 10^9 until nothing is left.
  std::vector<uint32_t> limbs((bytes + 3) / 4, 0);
  for (size_t i = 0; i < bytes; ++i) {
    const size_t from_end = bytes - 1 - i;
    limbs[limbs.size() - 1 - from_end / 4] |= static_cast<uint32_t>(mag[start + i]) << (8 * (from_end % 4));
  }
  std::vector<uint32_t> chunks;  // base 10^9, least significant first
  size_t lead = 0;
  while (lead < limbs.size()) {
    uint64_t rem = 0;
    for (size_t i = lead; i < limbs.size(); ++i) {
      const uint64_t cur = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / 1'000'000'000);
      rem = cur % 1'000'000'000;
    }
    chunks.push_back(static_cast<uint32_t>(rem));
    while (lead < limbs.size() && limbs[lead] == 0) ++lead;
  }
  std::string out = std::to_string(chunks.back());
  for (size_t i = chunks.size() - 1; i-- > 0;) {
    char buf[10];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, chunks[i]);
    out.append(9 - static_cast<size_t>(end - buf), '0');
    out.append(buf, end);
  }
  if (out.size() > max_digits) return std::nullopt;
  return out;
}

// The sign and the decimal digits of a two's-complement integer.
std::optional<std::pair<bool, std::string>> SignAndDigits(std::string_view bytes, size_t max_digits) {
  bytes = TrimSignExtension(bytes);
  const bool negative = NegativeBytes(bytes);
  if (auto small = BigIntegerToInt64(bytes)) {
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(*small) : static_cast<uint64_t>(*small);
    return std::pair{negative, std::to_string(mag)};
  }
  std::vector<uint8_t> mag(bytes.begin(), bytes.end());
  if (negative) {
    // Two's complement: invert and add one.
    for (auto& b : mag) b = static_cast<uint8_t>(~b);
    for (size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  auto digits = MagnitudeDigits(std::move(mag), max_digits);
  if (!digits) return std::nullopt;
  return std::pair{negative, std::move(*digits)};
}

errors::Error TooLong(std::string_view what) {
  return errors::Errorf("{} is too large to write (more than {} characters)", what, kMaxNumberTextLength);
}

const errors::Error& NotAFloat() {
  static const errors::Error err = errors::New("unable to convert decimal to float");
  return err;
}

// Reads "<digits>e<exponent>" (NUL-terminated at `len`) as the nearest float; only overflow fails.
errors::Result<double> ReadScientific(const char* text, size_t len) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(text, text + len, v, std::chars_format::general);
  if (ptr != text + len) return NotAFloat();
  if (ec == std::errc::result_out_of_range) {
    v = std::strtod(text, nullptr);  // the nearest value on underflow, infinity on overflow
    if (std::isinf(v)) return NotAFloat();
  } else if (ec != std::errc()) {
    return NotAFloat();
  }
  return v;
}

}  // namespace

std::optional<int64_t> BigIntegerToInt64(std::string_view bytes) {
  bytes = TrimSignExtension(bytes);
  if (bytes.size() > 8) return std::nullopt;
  uint64_t v = NegativeBytes(bytes) ? ~uint64_t{0} : 0;
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return static_cast<int64_t>(v);
}

std::optional<uint64_t> BigIntegerToUint64(std::string_view bytes) {
  if (NegativeBytes(bytes)) return std::nullopt;
  while (!bytes.empty() && bytes[0] == 0) bytes.remove_prefix(1);
  if (bytes.size() > 8) return std::nullopt;
  uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

errors::Result<std::string> BigIntegerText(std::string_view bytes) {
  auto sd = SignAndDigits(bytes, kMaxNumberTextLength);
  if (!sd || sd->second.size() + (sd->first ? 1 : 0) > kMaxNumberTextLength) return TooLong("the integer");
  return sd->first ? "-" + sd->second : std::move(sd->second);
}

errors::Result<std::string> DecimalText(std::string_view unscaled, int32_t scale) {
  auto sd = SignAndDigits(unscaled, kMaxNumberTextLength);
  if (!sd) return TooLong("the decimal");
  auto& [negative, digits] = *sd;
  if (digits == "0" && scale <= 0) return std::string("0");
  const int64_t n = static_cast<int64_t>(digits.size());
  const int64_t s = scale;
  const int64_t len = (negative ? 1 : 0) + (s <= 0 ? n - s : (n > s ? n + 1 : s + 2));
  if (len > static_cast<int64_t>(kMaxNumberTextLength)) return TooLong("the decimal");

  std::string out;
  out.reserve(static_cast<size_t>(len));
  if (negative) out.push_back('-');
  if (s <= 0) {
    out += digits;
    out.append(static_cast<size_t>(-s), '0');
  } else if (n > s) {
    out.append(digits, 0, static_cast<size_t>(n - s));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n - s));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(s - n), '0');
    out += digits;
  }
  return out;
}

errors::Result<double> DecimalToFloat64(std::string_view unscaled, int32_t scale) {
  // unscaled × 10^-scale written as "<unscaled>e<-scale>" reads exactly as the plain text would,
  // without writing out the zeros of a large scale.
  const int64_t exponent = -static_cast<int64_t>(scale);
  if (auto small = BigIntegerToInt64(unscaled)) {
    char buf[48];
    char* p = std::to_chars(buf, buf + 20, *small).ptr;
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf - 1, exponent).ptr;
    *p = '\0';
    return ReadScientific(buf, static_cast<size_t>(p - buf));
  }
  auto sd = SignAndDigits(unscaled, kMaxNumberTextLength);
  if (!sd) return TooLong("the decimal");
  std::string text = sd->first ? "-" + sd->second : sd->second;
  text.push_back('e');
  text += std::to_string(exponent);
  return ReadScientific(text.c_str(), text.size());
}

}  // namespace vontra::meridaldb::plugin
