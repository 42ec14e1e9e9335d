// OutputBuffer: the bytes of one output (an encoded frame), written once from start to end and then
// handed on. Its memory comes from the process's BlockCache and goes back there when the buffer is
// destroyed, so that one large output is written into the pages of the one before it; growing a
// large buffer remaps its pages rather than copying them. Move-only; one thread writes a buffer, and
// any thread may read a finished one.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vontra::sdk::memory {

class OutputBuffer {
 public:
  OutputBuffer() = default;
  ~OutputBuffer();
  OutputBuffer(OutputBuffer&& other) noexcept;
  OutputBuffer& operator=(OutputBuffer&& other) noexcept;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }

  // Makes the capacity at least `n` bytes, keeping what was written.
  void Reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  void Append(const void* bytes, size_t n) {
    if (n == 0) return;
    std::memcpy(Extend(n), bytes, n);
  }
  // Lengthens the buffer by `n` bytes whose contents are undefined until written, and returns them.
  char* Extend(size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    char* at = data_ + size_;
    size_ += n;
    return at;
  }
  // Lengthens the buffer by `n` bytes already written in place after size(), inside the capacity
  // that Reserve made.
  void Commit(size_t n) { size_ += n; }
  // Cuts the buffer back to its first `n` bytes.
  void Truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  // Empties the buffer; it keeps its memory.
  void Clear() { size_ = 0; }

  friend bool operator==(const OutputBuffer& a, const OutputBuffer& b) { return a.view() == b.view(); }

 private:
  void Grow(size_t n);
  void GiveBack();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vontra::sdk::memory
