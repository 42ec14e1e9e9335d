// JsonWriter: the growing output buffer that the JSON encoders write into, with the compact-JSON
// primitives they share (punctuation, both string escapings, integers and the float rule, the
// last three from sdk/json). One
// writer belongs to one encoding at a time; writers are taken from a pool that any thread may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/errors/error.h"
#include "sdk/json/escape.h"
#include "sdk/json/number.h"
#include "sdk/memory/output_buffer.h"

namespace vontra::sdk::data {

class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Makes room for at least `n` more bytes without changing what was written.
  void Reserve(size_t n) {
    if (buf_.capacity() - buf_.size() < n) Grow(n);
  }
  // A pointer where up to `n` bytes may be written; Commit then says how many were.
  char* Ensure(size_t n) {
    Reserve(n);
    return buf_.data() + buf_.size();
  }
  void Commit(size_t n) { buf_.Commit(n); }

  void Char(char c) {
    *Ensure(1) = c;
    Commit(1);
  }
  void Raw(std::string_view s) {
    char* p = Ensure(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    Commit(s.size());
  }
  // Drops the last byte when it is `c` (a trailing comma after the last element of a list).
  void DropTrailing(char c) {
    if (!buf_.empty() && buf_.data()[buf_.size() - 1] == c) buf_.Truncate(buf_.size() - 1);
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

  std::string_view View() const { return buf_.view(); }
  // The bytes written, as a string of their own that holds just them and the spare capacity the
  // JSON readers read ahead into (kJsonReadPadding), so that reading it back needs no copy.
  std::string ToString() const;
  // Hands the output over and leaves the writer empty: a large document goes on without a copy,
  // and its memory back to the block cache once the buffer is dropped.
  memory::OutputBuffer Release() { return std::move(buf_); }
  size_t Size() const { return buf_.size(); }
  size_t Capacity() const { return buf_.capacity(); }
  void Clear() { buf_.Clear(); }
  // Cuts the output back to an earlier size (a member that turned out not to be wanted).
  void Truncate(size_t n) { buf_.Truncate(n); }

 private:
  void Grow(size_t n);

  // A large buffer grows by remapping its pages rather than copying them, into memory that an
  // earlier large output gave back.
  memory::OutputBuffer buf_;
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
