// JSON number writing, written once for every JSON output: integers, and the float rule of the
// encodings: 0 as 0; 1e-6 <= |x| < 1e21 in plain decimal with the fewest digits that read back to
// x; any other finite value in exponent form with the fewest digits (1e-07, 1.5e+21).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vontra::sdk::json {

// How exponent forms write a negative exponent below 10: "1e-07" (two digits, the frame
// encodings) or "1e-7" (the Arrow metadata texts and the log lines).
enum class ExponentStyle { kTwoDigits, kShortNegative };

// Room for any number written here: 17 significant digits, up to 21 integer digits or six leading
// zeros, a sign, a point, and an exponent.
inline constexpr size_t kMaxNumberSize = 48;

namespace internal {
inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859606162636465666768697071727374757677787980"
    "81828384858687888990919293949596979899";
inline void Write4(char* p, uint32_t v) {
  std::memcpy(p, kPairs + 2 * (v / 100), 2);
  std::memcpy(p + 2, kPairs + 2 * (v % 100), 2);
}
inline void Write8(char* p, uint32_t v) {
  Write4(p, v / 10000);
  Write4(p + 4, v % 10000);
}
inline char* WriteUpTo4(char* p, uint32_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) {
    std::memcpy(p, kPairs + 2 * v, 2);
    return p + 2;
  }
  if (v < 1000) {
    *p = static_cast<char>('0' + v / 100);
    std::memcpy(p + 1, kPairs + 2 * (v % 100), 2);
    return p + 3;
  }
  Write4(p, v);
  return p + 4;
}
inline char* WriteUpTo8(char* p, uint32_t v) {
  if (v < 10000) return WriteUpTo4(p, v);
  p = WriteUpTo4(p, v / 10000);
  Write4(p, v % 10000);
  return p + 4;
}
}  // namespace internal

// The decimal digits of v at p (room for 20 bytes); returns the end. Eight-digit groups are split
// into independent halves so that the divisions do not wait on each other.
inline char* WriteDecimal(char* p, uint64_t v) {
  if (v < 100000000) return internal::WriteUpTo8(p, static_cast<uint32_t>(v));
  if (v < 10000000000000000ULL) {
    p = internal::WriteUpTo8(p, static_cast<uint32_t>(v / 100000000));
    internal::Write8(p, static_cast<uint32_t>(v % 100000000));
    return p + 8;
  }
  p = internal::WriteUpTo8(p, static_cast<uint32_t>(v / 10000000000000000ULL));
  internal::Write8(p, static_cast<uint32_t>(v / 100000000 % 100000000));
  internal::Write8(p + 8, static_cast<uint32_t>(v % 100000000));
  return p + 16;
}

// A signed integer at p (room for 20 bytes); returns the end.
inline char* WriteInteger(char* p, int64_t v) {
  if (v >= 0) return WriteDecimal(p, static_cast<uint64_t>(v));
  *p = '-';
  return WriteDecimal(p + 1, 0 - static_cast<uint64_t>(v));
}

// A finite float by the rule above at p (room for kMaxNumberSize bytes); returns the end. The
// caller keeps NaN and infinities out. Zero of either sign is written as 0.
char* WriteFloat64(char* p, double x, ExponentStyle style = ExponentStyle::kTwoDigits);
// The same rule with the shortest digits that read back to the same 32-bit value.
char* WriteFloat32(char* p, float x, ExponentStyle style = ExponentStyle::kTwoDigits);

void AppendInteger(std::string& out, int64_t v);
void AppendUnsigned(std::string& out, uint64_t v);
// Appends a float by the rule above; returns false and appends nothing for NaN and infinities.
bool AppendFloat64(std::string& out, double x, ExponentStyle style = ExponentStyle::kTwoDigits);
bool AppendFloat32(std::string& out, float x, ExponentStyle style = ExponentStyle::kTwoDigits);

// The shortest digits in the %g manner: exponent form when the decimal exponent is below -4 or at
// least 6 (1e+06, 123456, 1e-05, 0.0001, 2.5); NaN, +Inf and -Inf for the special values, and -0
// for negative zero.
void AppendGeneral(std::string& out, double x);
// The same with the shortest digits that read back to the same 32-bit value.
void AppendGeneral(std::string& out, float x);

}  // namespace vontra::sdk::json
