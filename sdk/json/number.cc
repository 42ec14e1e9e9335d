#include "sdk/json/number.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

namespace vontra::sdk::json {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Most measured values are short decimals (1234.567). For those the shortest round-trip digits
// are those of r = a * 10^k, for the largest k with a * 10^k below 10^12, with its trailing zeros
// stripped, provided that r / 10^k reads back as a. Below 10^12 (< 2^40) the product is exact
// enough that rounding it finds the one integer, if any, in a's rounding interval, so this gives the
// digits of the general algorithm, only faster. Returns null when a is not such a decimal.
char* WriteShortDecimal(char* p, double x) {
  const double a = std::fabs(x);
  if (!(a >= 1e-6 && a < 1e12)) return nullptr;
  int k = 12;
  if (a >= 1) {
    // a < 10^digits, so a * 10^(12 - digits) < 10^12.
    char unused[20];
    k -= static_cast<int>(WriteDecimal(unused, static_cast<uint64_t>(a)) - unused);
  } else {
    for (double scaled = a * 10; scaled < 1; scaled *= 10) ++k;
  }
  const double t = a * kPow10[k];
  if (t >= 0x1p40) return nullptr;
  const double r = std::nearbyint(t);
  if (r / kPow10[k] != a) return nullptr;
  auto m = static_cast<uint64_t>(r);
  while (k > 0 && m % 10 == 0) {
    m /= 10;
    --k;
  }
  if (x < 0) *p++ = '-';
  char digits[20];
  const int n = static_cast<int>(WriteDecimal(digits, m) - digits);
  if (n > k) {
    std::memcpy(p, digits, static_cast<size_t>(n - k));
    p += n - k;
    if (k > 0) {
      *p++ = '.';
      std::memcpy(p, digits + (n - k), static_cast<size_t>(k));
      p += k;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<size_t>(k - n));
    p += k - n;
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
  }
  return p;
}

template <class F>
char* WriteNumber(char* p, F x, ExponentStyle style) {
  if (x == 0) {
    *p++ = '0';
    return p;
  }
  if constexpr (std::is_same_v<F, double>) {
    if (char* end = WriteShortDecimal(p, x)) return end;
  }
  const F a = std::fabs(x);
  if (a >= F(1e-6) && a < F(1e21)) return std::to_chars(p, p + kMaxNumberSize, x, std::chars_format::fixed).ptr;
  char* end = std::to_chars(p, p + kMaxNumberSize, x, std::chars_format::scientific).ptr;
  // to_chars writes at least two exponent digits: "e-07" becomes "e-7" in the short style.
  if (style == ExponentStyle::kShortNegative && end - p >= 4 && end[-4] == 'e' && end[-3] == '-' && end[-2] == '0') {
    end[-2] = end[-1];
    --end;
  }
  return end;
}

template <class F>
bool AppendNumber(std::string& out, F x, ExponentStyle style) {
  if (!std::isfinite(x)) return false;
  char buf[kMaxNumberSize];
  out.append(buf, WriteNumber(buf, x, style));
  return true;
}

template <class F>
void AppendG(std::string& out, F x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (x == 0) {
    out += std::signbit(x) ? "-0" : "0";
    return;
  }
  char buf[kMaxNumberSize];
  const std::string_view sci(
      buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr - buf));
  const size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out.append(sci);
    return;
  }
  char fixed[kMaxNumberSize];
  out.append(fixed, std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed).ptr);
}

}  // namespace

char* WriteFloat64(char* p, double x, ExponentStyle style) { return WriteNumber(p, x, style); }
char* WriteFloat32(char* p, float x, ExponentStyle style) { return WriteNumber(p, x, style); }

void AppendInteger(std::string& out, int64_t v) {
  char buf[20];
  out.append(buf, WriteInteger(buf, v));
}

void AppendUnsigned(std::string& out, uint64_t v) {
  char buf[20];
  out.append(buf, WriteDecimal(buf, v));
}

bool AppendFloat64(std::string& out, double x, ExponentStyle style) { return AppendNumber(out, x, style); }
bool AppendFloat32(std::string& out, float x, ExponentStyle style) { return AppendNumber(out, x, style); }

}  // namespace vontra::sdk::json

namespace vontra::sdk::json {

void AppendGeneral(std::string& out, double x) { AppendG(out, x); }
void AppendGeneral(std::string& out, float x) { AppendG(out, x); }

}  // namespace vontra::sdk::json
