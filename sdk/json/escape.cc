#include "sdk/json/escape.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "sdk/json/utf8.h"

namespace vontra::sdk::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copied as it is; 1: escaped in every escaping; 2: escaped when HTML-safe; 3: starts or
// continues a multi-byte sequence (checked when HTML-safe or replacing invalid UTF-8).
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
template <bool kShortBF>
char* WriteControl(char* p, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\r':
      short_form = 'r';
      break;
    case '\t':
      short_form = 't';
      break;
    case '\b':
      short_form = kShortBF ? 'b' : 0;
      break;
    case '\f':
      short_form = kShortBF ? 'f' : 0;
      break;
    default:
      break;
  }
  if (short_form == 0) return WriteU(p, c);
  p[0] = '\\';
  p[1] = short_form;
  return p + 2;
}

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

// The high bit of the lowest zero byte of x is set (and possibly others above it): nonzero exactly
// when x has a zero byte.
constexpr uint64_t ZeroBytes(uint64_t x) { return (x - kOnes) & ~x & kHighBits; }

// True when one of the eight bytes of w would stop the byte loop below: a byte of class 1, of
// class 2 when kHtml, of class 3 when kHigh.
template <bool kHtml, bool kHigh>
bool NeedsLook(uint64_t w) {
  uint64_t m = ZeroBytes(w ^ (kOnes * '"')) | ZeroBytes(w ^ (kOnes * '\\'));
  // Subtracting 0x20 from every byte sets the high bit of a byte below 0x20 (the first one exactly;
  // its borrow may mark bytes above it, which changes nothing here).
  if constexpr (kHigh) {
    m |= ((w - kOnes * 0x20) | w) & kHighBits;
  } else {
    m |= (w - kOnes * 0x20) & ~w & kHighBits;
  }
  if constexpr (kHtml) m |= ZeroBytes(w ^ (kOnes * '<')) | ZeroBytes(w ^ (kOnes * '>')) | ZeroBytes(w ^ (kOnes * '&'));
  return m != 0;
}

// Copies to p the leading eight-byte words of s that need no escape, the last one ending with the
// text (overlapping the word before it), and returns how many bytes of s were copied: n when none
// needs an escape. Most texts are copied here whole, a word at a time; nothing is written past p + n.
template <bool kHtml, bool kHigh>
size_t CopyPlainWords(char* p, const unsigned char* s, size_t n) {
  if (n < 8) return 0;
  uint64_t w;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, s + i, 8);
    if (NeedsLook<kHtml, kHigh>(w)) return i;
    std::memcpy(p + i, &w, 8);
  }
  if (i == n) return n;
  std::memcpy(&w, s + n - 8, 8);
  if (NeedsLook<kHtml, kHigh>(w)) return i;
  std::memcpy(p + n - 8, &w, 8);
  return n;
}

template <bool kHtml, bool kReplaceInvalid, bool kShortBF>
char* Write(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  *p++ = '"';
  size_t i = CopyPlainWords < kHtml, kHtml || kReplaceInvalid > (p, s, n);
  p += i;
  size_t start = i;  // first byte not yet copied
  while (i < n) {
    const uint8_t cls = kClass[s[i]];
    if (cls == 0 || (cls == 2 && !kHtml) || (cls == 3 && !kHtml && !kReplaceInvalid)) {
      ++i;
      continue;
    }
    if (cls == 3) {
      const size_t len = Utf8SequenceLength(s, i, n);
      if (kHtml && len == 3 && s[i] == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
        std::memcpy(p, s + start, i - start);
        p = WriteU(p + (i - start), 0x2028 | (s[i + 2] & 1u));
        i += 3;
        start = i;
      } else if (len == 0 && kReplaceInvalid) {
        std::memcpy(p, s + start, i - start);
        p = WriteU(p + (i - start), 0xFFFD);
        start = ++i;
      } else {
        i += len == 0 ? 1 : len;
      }
      continue;
    }
    std::memcpy(p, s + start, i - start);
    p += i - start;
    p = cls == 1 ? WriteControl<kShortBF>(p, s[i]) : WriteU(p, s[i]);
    start = ++i;
  }
  std::memcpy(p, s + start, n - start);
  p += n - start;
  *p++ = '"';
  return p;
}

}  // namespace

char* WritePlainQuoted(char* p, std::string_view s) { return Write<false, false, false>(p, s); }

char* WriteHTMLSafeQuoted(char* p, std::string_view s) { return Write<true, true, false>(p, s); }

char* WriteQuoted(char* p, std::string_view s, const StringEscape& esc) {
  switch ((esc.html ? 4 : 0) | (esc.replace_invalid_utf8 ? 2 : 0) | (esc.short_bf ? 1 : 0)) {
    case 0:
      return Write<false, false, false>(p, s);
    case 1:
      return Write<false, false, true>(p, s);
    case 2:
      return Write<false, true, false>(p, s);
    case 3:
      return Write<false, true, true>(p, s);
    case 4:
      return Write<true, false, false>(p, s);
    case 5:
      return Write<true, false, true>(p, s);
    case 6:
      return Write<true, true, false>(p, s);
    default:
      return Write<true, true, true>(p, s);
  }
}

void AppendQuoted(std::string& out, std::string_view s, const StringEscape& esc) {
  const size_t old = out.size();
  out.resize(old + MaxQuotedSize(s.size()));
  char* begin = out.data() + old;
  out.resize(old + static_cast<size_t>(WriteQuoted(begin, s, esc) - begin));
}

}  // namespace vontra::sdk::json
