// The byte buffer of a text column. Room past the bytes in use is never written until a text goes
// there, so a builder may take room for the rows it expects and pays in memory only for the bytes
// that come: large blocks are mapped on their own and their pages are untouched until written.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vontra::sdk::data {

class TextBytes {
 public:
  TextBytes() = default;
  TextBytes(const TextBytes&) = delete;
  TextBytes& operator=(const TextBytes&) = delete;
  TextBytes(TextBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), capacity_(std::exchange(o.capacity_, 0)) {}
  TextBytes& operator=(TextBytes&& o) noexcept {
    TextBytes(std::move(o)).swap(*this);
    return *this;
  }
  ~TextBytes() { std::free(data_); }

  // Never null, also before the first allocation, so that empty views of it are well formed.
  char* data() { return data_ != nullptr ? data_ : &none_; }
  const char* data() const { return data_ != nullptr ? data_ : &none_; }
  // The room in bytes, used or not.
  size_t capacity() const { return capacity_; }

  // Makes the room `n` bytes (n >= keep) and keeps the first `keep`; the rest is unwritten.
  // Throws std::bad_alloc when the memory is refused, leaving the buffer as it was.
  void Reallocate(size_t n, size_t keep) {
    char* fresh = static_cast<char*>(std::malloc(n == 0 ? 1 : n));
    if (fresh == nullptr) throw std::bad_alloc();
    if (keep != 0) std::memcpy(fresh, data_, keep);
    std::free(data_);
    data_ = fresh;
    capacity_ = n;
  }

  void swap(TextBytes& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(capacity_, o.capacity_);
  }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  inline static char none_ = 0;
};

}  // namespace vontra::sdk::data
