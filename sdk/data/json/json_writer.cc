#include "sdk/data/json/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "sdk/data/json/json_source.h"
#include "sdk/memory/huge_pages.h"

namespace vontra::sdk::data {

void JsonWriter::Grow(size_t n) {
  // Doubling keeps appends amortised constant; the first buffer is big enough for small documents.
  buf_.Reserve(std::max<size_t>({buf_.capacity() * 2, buf_.size() + n, 4096}));
}

std::string JsonWriter::ToString() const {
  std::string out;
  out.reserve(buf_.size() + kJsonReadPadding);
  AdviseHugePages(out.data(), buf_.size());
  out.append(buf_.data(), buf_.size());
  return out;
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
