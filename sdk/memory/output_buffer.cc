#include "sdk/memory/output_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "sdk/memory/block_cache.h"

namespace vontra::sdk::memory {

OutputBuffer::~OutputBuffer() { GiveBack(); }

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    GiveBack();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void OutputBuffer::GiveBack() {
  ProcessBlockCache().Give({data_, capacity_});
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void OutputBuffer::Grow(size_t n) {
  // Geometric growth bounds the number of moves for a buffer appended to piece by piece.
  const size_t capacity = std::max(n, capacity_ + capacity_ / 2);
  if (capacity_ >= kCachedBlockMinBytes) {
    // A large block is mapped on its own, and realloc moves its pages rather than their bytes.
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
    return;
  }
  // A small block (or none) may become a large one: take it from the cache, whose blocks are warm.
  const BlockCache::Block block = ProcessBlockCache().Take(capacity);
  if (size_ > 0) std::memcpy(block.data, data_, size_);
  ProcessBlockCache().Give({data_, capacity_});
  data_ = block.data;
  capacity_ = block.capacity;
}

}  // namespace vontra::sdk::memory
