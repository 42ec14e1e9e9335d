// JsonWriter: the growing output buffer that the JSON encoders write into, with the compact-JSON
// primitives they share (punctuation, both string escapings, integers and the float rule). One
// writer belongs to one encoding at a time; writers are taken from a pool that any thread may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::data {

class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Makes room for at least `n` more bytes without changing what was written.
  void Reserve(size_t n) {
    if (cap_ - len_ < n) Grow(n);
  }
  // A pointer where up to `n` bytes may be written; Commit then says how many were.
  char* Ensure(size_t n) {
    Reserve(n);
    return data_.get() + len_;
  }
  void Commit(size_t n) { len_ += n; }

  void Char(char c) {
    Reserve(1);
    data_[len_++] = c;
  }
  void Raw(std::string_view s) {
    Reserve(s.size());
    if (!s.empty()) std::memcpy(data_.get() + len_, s.data(), s.size());
    len_ += s.size();
  }
  // Drops the last byte when it is `c` (a trailing comma after the last element of a list).
  void DropTrailing(char c) {
    if (len_ > 0 && data_[len_ - 1] == c) --len_;
  }

  // A JSON string with the plain escaping (keys, names, labels, error texts).
  void PlainString(std::string_view s);
  // A JSON string with the HTML-safe escaping (string cells, texts inside meta and config).
  void HtmlString(std::string_view s);
  // `"key":` with the plain escaping; keys are fixed ASCII texts, so written as given.
  void Key(std::string_view key) {
    char* p = Ensure(key.size() + 3);
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p = ':';
    Commit(key.size() + 3);
  }

  void Int(int64_t v) {
    char* p = Ensure(20);
    if (v < 0) {
      *p = '-';
      Commit(1 + static_cast<size_t>(WriteDecimal(p + 1, 0 - static_cast<uint64_t>(v)) - (p + 1)));
    } else {
      Commit(static_cast<size_t>(WriteDecimal(p, static_cast<uint64_t>(v)) - p));
    }
  }
  void Uint(uint64_t v) {
    char* p = Ensure(20);
    Commit(static_cast<size_t>(WriteDecimal(p, v) - p));
  }
  void Bool(bool v) { v ? Raw("true") : Raw("false"); }
  void Null() { Raw("null"); }
  // A finite float by the number rule: fixed notation for 1e-6 <= |v| < 1e21, exponent notation
  // otherwise, shortest round-trip digits either way. The caller keeps NaN and infinities out.
  void Double(double v);
  // The same rule with the shortest digits that read back to the same 32-bit value.
  void Float(float v);

  std::string_view View() const { return {data_.get(), len_}; }
  size_t Size() const { return len_; }
  size_t Capacity() const { return cap_; }
  void Clear() { len_ = 0; }
  // Cuts the output back to an earlier size (a member that turned out not to be wanted).
  void Truncate(size_t n) {
    if (n < len_) len_ = n;
  }

 // The decimal digits of v at p; returns the end. The room (20 bytes) is the caller's. Eight-digit
  // groups are split into independent halves so that the divisions do not wait on each other.
  static char* WriteDecimal(char* p, uint64_t v) {
    if (v < 100000000) return WriteUpTo8(p, static_cast<uint32_t>(v));
    if (v < 10000000000000000ULL) {
      p = WriteUpTo8(p, static_cast<uint32_t>(v / 100000000));
      Write8(p, static_cast<uint32_t>(v % 100000000));
      return p + 8;
    }
    p = WriteUpTo8(p, static_cast<uint32_t>(v / 10000000000000000ULL));
    Write8(p, static_cast<uint32_t>(v / 100000000 % 100000000));
    Write8(p + 8, static_cast<uint32_t>(v % 100000000));
    return p + 16;
  }

 private:
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "4041424344454647484950515253545556575859606162636465666768697071727374757677787980"
      "81828384858687888990919293949596979899";
  static void Write4(char* p, uint32_t v) {
    std::memcpy(p, kPairs + 2 * (v / 100), 2);
    std::memcpy(p + 2, kPairs + 2 * (v % 100), 2);
  }
  static void Write8(char* p, uint32_t v) {
    Write4(p, v / 10000);
    Write4(p + 4, v % 10000);
  }
  static char* WriteUpTo4(char* p, uint32_t v) {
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
  static char* WriteUpTo8(char* p, uint32_t v) {
    if (v < 10000) return WriteUpTo4(p, v);
    p = WriteUpTo4(p, v / 10000);
    Write4(p, v % 10000);
    return p + 4;
  }
  void Grow(size_t n);

  std::unique_ptr<char[]> data_;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// A writer borrowed from the process-wide pool, cleared, and given back (cleared) when the handle
// goes. Buffers keep their capacity between uses, so steady-state encodings allocate only the copy
// of their result.
class PooledJsonWriter {
 public:
  PooledJsonWriter();
  ~PooledJsonWriter();
  PooledJsonWriter(const PooledJsonWriter&) = delete;
  PooledJsonWriter& operator=(const PooledJsonWriter&) = delete;

  JsonWriter& operator*() { return *writer_; }
  JsonWriter* operator->() { return writer_.get(); }

 private:
  std::unique_ptr<JsonWriter> writer_;
};

}  // namespace vontra::sdk::data
