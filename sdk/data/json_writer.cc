#include "sdk/data/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <mutex>
#include <vector>

#include "sdk/data/utf8.h"

namespace vontra::sdk::data {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copied as it is; 1: escaped in both escapings; 2: escaped when HTML-safe; 3: starts a
// multi-byte sequence (checked when HTML-safe).
constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> c{};
  for (int i = 0; i < 0x20; ++i) c[i] = 1;
  c['"'] = 1;
  c['\\'] = 1;
  c['<'] = 2;
  c['>'] = 2;
  c['&'] = 2;
  for (int i = 0x80; i < 0x100; ++i) c[i] = 3;
  return c;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

char* WriteU(char* p, unsigned code) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(code >> 12) & 0xF];
  p[3] = kHex[(code >> 8) & 0xF];
  p[4] = kHex[(code >> 4) & 0xF];
  p[5] = kHex[code & 0xF];
  return p + 6;
}

// The escape of a byte of class 1.
char* WriteControl(char* p, unsigned char c) {
  switch (c) {
    case '"': *p++ = '\\'; *p++ = '"'; return p;
    case '\\': *p++ = '\\'; *p++ = '\\'; return p;
    case '\n': *p++ = '\\'; *p++ = 'n'; return p;
    case '\r': *p++ = '\\'; *p++ = 'r'; return p;
    case '\t': *p++ = '\\'; *p++ = 't'; return p;
    default: return WriteU(p, c);
  }
}

// Writes s quoted and escaped at p, which has room for the worst case (6 bytes per input byte).
template <bool kHtml>
char* WriteString(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  *p++ = '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < n) {
    const uint8_t cls = kClass[s[i]];
    if (cls == 0 || (!kHtml && cls != 1)) {
      ++i;
      continue;
    }
    if (cls == 3) {
      const size_t len = Utf8SequenceLength(s, i, n);
      if (len == 3 && s[i] == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
        std::memcpy(p, s + start, i - start);
        p = WriteU(p + (i - start), 0x2028 | (s[i + 2] & 1));
        i += 3;
        start = i;
      } else if (len == 0) {
        std::memcpy(p, s + start, i - start);
        p = WriteU(p + (i - start), 0xFFFD);
        start = ++i;
      } else {
        i += len;
      }
      continue;
    }
    std::memcpy(p, s + start, i - start);
    p += i - start;
    p = cls == 1 ? WriteControl(p, s[i]) : WriteU(p, s[i]);
    start = ++i;
  }
  std::memcpy(p, s + start, n - start);
  p += n - start;
  *p++ = '"';
  return p;
}

// Room for any number of the number rule: 17 significant digits, up to 21 integer digits or six
// leading zeros, a sign, a point, and an exponent.
constexpr size_t kMaxNumber = 48;

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
                             1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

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
    k -= static_cast<int>(JsonWriter::WriteDecimal(unused, static_cast<uint64_t>(a)) - unused);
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
  const int n = static_cast<int>(JsonWriter::WriteDecimal(digits, m) - digits);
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
char* WriteNumber(char* p, F x) {
  if (x == 0) {
    *p++ = '0';
    return p;
  }
  if constexpr (std::is_same_v<F, double>) {
    if (char* end = WriteShortDecimal(p, x)) return end;
  }
  const F a = std::fabs(x);
  const auto format = a >= F(1e-6) && a < F(1e21) ? std::chars_format::fixed : std::chars_format::scientific;
  return std::to_chars(p, p + kMaxNumber, x, format).ptr;
}

}  // namespace

void JsonWriter::Grow(size_t n) {
  // Doubling keeps appends amortised constant; the first buffer is big enough for small documents.
  size_t cap = std::max<size_t>({cap_ * 2, len_ + n, 4096});
  std::unique_ptr<char[]> grown(new char[cap]);
  if (len_ > 0) std::memcpy(grown.get(), data_.get(), len_);
  data_ = std::move(grown);
  cap_ = cap;
}

void JsonWriter::PlainString(std::string_view s) {
  char* p = Ensure(s.size() * 6 + 2);
  Commit(static_cast<size_t>(WriteString<false>(p, s) - p));
}

void JsonWriter::HtmlString(std::string_view s) {
  char* p = Ensure(s.size() * 6 + 2);
  Commit(static_cast<size_t>(WriteString<true>(p, s) - p));
}

void JsonWriter::Double(double v) {
  char* p = Ensure(kMaxNumber);
  Commit(static_cast<size_t>(WriteNumber(p, v) - p));
}

void JsonWriter::Float(float v) {
  char* p = Ensure(kMaxNumber);
  Commit(static_cast<size_t>(WriteNumber(p, v) - p));
}

namespace {

// Writers kept for reuse. A few are enough for the encodings that run at once; buffers that grew
// very large are let go so that one huge response does not pin its memory for the process's life.
constexpr size_t kMaxPooledWriters = 8;
constexpr size_t kMaxPooledCapacity = size_t{256} << 20;

std::mutex pool_mu;
std::vector<std::unique_ptr<JsonWriter>>& Pool() {
  static auto* pool = new std::vector<std::unique_ptr<JsonWriter>>();
  return *pool;
}

}  // namespace

PooledJsonWriter::PooledJsonWriter() {
  {
    std::lock_guard<std::mutex> lock(pool_mu);
    auto& pool = Pool();
    if (!pool.empty()) {
      writer_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  if (!writer_) writer_ = std::make_unique<JsonWriter>();
}

PooledJsonWriter::~PooledJsonWriter() {
  writer_->Clear();
  if (writer_->Capacity() > kMaxPooledCapacity) return;
  std::lock_guard<std::mutex> lock(pool_mu);
  auto& pool = Pool();
  if (pool.size() < kMaxPooledWriters) pool.push_back(std::move(writer_));
}

}  // namespace vontra::sdk::data
