// JsonWriter: the growing output buffer that the JSON encoders write into, with the compact-JSON
// primitives they share (punctuation, both string escapings, integers and the float rule, the
// last three from sdk/json). One
// writer belongs to one encoding at a time; writers are taken from a pool that any thread may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/errors/error.h"
#include "sdk/json/escape.h"
#include "sdk/json/number.h"

namespace vontra::sdk::data {

class JsonWriter {
 public:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<char[], Free>;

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
  void PlainString(std::string_view s) {
    char* p = Ensure(json::MaxQuotedSize(s.size()));
    Commit(static_cast<size_t>(json::WritePlainQuoted(p, s) - p));
  }
  // A JSON string with the HTML-safe escaping (string cells, texts inside meta and config).
  void HtmlString(std::string_view s) {
    char* p = Ensure(json::MaxQuotedSize(s.size()));
    Commit(static_cast<size_t>(json::WriteHTMLSafeQuoted(p, s) - p));
  }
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
    Commit(static_cast<size_t>(json::WriteInteger(p, v) - p));
  }
  void Uint(uint64_t v) {
    char* p = Ensure(20);
    Commit(static_cast<size_t>(json::WriteDecimal(p, v) - p));
  }
  void Bool(bool v) { v ? Raw("true") : Raw("false"); }
  void Null() { Raw("null"); }
  // A finite float by the number rule: fixed notation for 1e-6 <= |v| < 1e21, exponent notation
  // otherwise, shortest round-trip digits either way. The caller keeps NaN and infinities out.
  void Double(double v) {
    char* p = Ensure(json::kMaxNumberSize);
    Commit(static_cast<size_t>(json::WriteFloat64(p, v) - p));
  }
  // The same rule with the shortest digits that read back to the same 32-bit value.
  void Float(float v) {
    char* p = Ensure(json::kMaxNumberSize);
    Commit(static_cast<size_t>(json::WriteFloat32(p, v) - p));
  }

  std::string_view View() const { return {data_.get(), len_}; }
  // The bytes written, as a string of their own that holds just them and the spare capacity the
  // JSON readers read ahead into (kJsonReadPadding), so that reading it back needs no copy.
  std::string ToString() const;
  // Hands the output over (its first Size() bytes) and leaves the writer empty: a large document
  // goes on without a copy.
  Buffer Release() {
    len_ = 0;
    cap_ = 0;
    return std::move(data_);
  }
  size_t Size() const { return len_; }
  size_t Capacity() const { return cap_; }
  void Clear() { len_ = 0; }
  // Cuts the output back to an earlier size (a member that turned out not to be wanted).
  void Truncate(size_t n) {
    if (n < len_) len_ = n;
  }

 private:
  void Grow(size_t n);

  // Grown by realloc, which moves a large buffer by remapping its pages rather than copying them.
  Buffer data_;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// A writer borrowed from the process-wide pool, cleared, and given back (cleared) when the handle
// goes. Buffers keep their capacity between uses, so steady-state encodings allocate only the copy
// of their result (ToString).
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
