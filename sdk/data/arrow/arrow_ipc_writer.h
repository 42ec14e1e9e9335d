// ArrowFileWriter: writes one Arrow IPC file (the random-access format) into a byte string or an
// output buffer: the magic, the schema message, at most one record batch, the end-of-stream marker
// and the footer. The caller declares the batch's buffer sizes up front, so the file is planned
// whole and its size reserved once; the body is then streamed in, buffer by buffer, straight into
// the output. One writer belongs to one thread and writes one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "sdk/data/arrow/arrow_schema.h"
#include "sdk/memory/output_buffer.h"

namespace vontra::sdk::data {

// The shape of a record batch: the row count, the null count of every column, and the unpadded
// byte length of every body buffer, column by column in schema order (ArrowType::BufferCount
// buffers per column).
struct ArrowBatchLayout {
  int64_t rows = 0;
  std::vector<int64_t> null_counts;
  std::vector<int64_t> buffer_lengths;
};

class ArrowFileWriter {
 public:
  // Every buffer starts at a multiple of this inside the body, and the body's size is one.
  static constexpr size_t kAlignment = 8;

  // Writes into *out, which it clears (its capacity is kept and reused).
  ArrowFileWriter(const ArrowSchema& schema, std::string* out);
  ArrowFileWriter(const ArrowSchema& schema, memory::OutputBuffer* out);
  ArrowFileWriter(const ArrowFileWriter&) = delete;
  ArrowFileWriter& operator=(const ArrowFileWriter&) = delete;

  // Plans the file, reserves its exact size and writes everything before the batch body. Without a
  // batch the file holds only the schema. A layout whose column or buffer count does not fit the
  // schema, or with a negative length, throws std::invalid_argument.
  void Begin(const ArrowBatchLayout* batch);

  // Body bytes of the current buffer, in order.
  void Append(const void* data, size_t n) {
    if (buffer_ != nullptr) {
      buffer_->Append(data, n);
    } else {
      string_->append(static_cast<const char*>(data), n);
    }
  }
  template <typename T>
  void AppendValues(const T* values, size_t count) {
    Append(values, count * sizeof(T));
  }
  // Appends `count` values of T that `fill(T* dst, size_t first, size_t n)` computes for the
  // elements first..first+n-1, a cache-sized chunk at a time, so that computed data goes into the
  // output without a zero-filled or temporary copy of the whole buffer.
  template <typename T, typename Fill>
  void AppendComputed(size_t count, Fill&& fill) {
    constexpr size_t kChunk = 4096 / sizeof(T);
    T chunk[kChunk];
    for (size_t first = 0; first < count; first += kChunk) {
      const size_t n = count - first < kChunk ? count - first : kChunk;
      fill(chunk, first, n);
      Append(chunk, n * sizeof(T));
    }
  }
  // Closes the current buffer: checks its length against the layout and pads it.
  void EndBuffer();

  // Writes the end-of-stream marker and the footer. Throws std::logic_error when the body does not
  // match the layout given to Begin.
  void Finish();

 private:
  ArrowFileWriter(const ArrowSchema& schema, std::string* string, memory::OutputBuffer* buffer);
  size_t Size() const { return buffer_ != nullptr ? buffer_->size() : string_->size(); }
  char* Data() { return buffer_ != nullptr ? buffer_->data() : string_->data(); }
  void AppendZeros(size_t n);
  void Reserve(size_t n);
  // One encapsulated message: prefix, flatbuffer, padding.
  void AppendMessage(const flatbuffers::FlatBufferBuilder& b);

  const ArrowSchema& schema_;
  // The output: one of the two.
  std::string* string_ = nullptr;
  memory::OutputBuffer* buffer_ = nullptr;
  bool has_batch_ = false;
  ArrowBatchLayout layout_;
  size_t next_buffer_ = 0;
  size_t body_start_ = 0;    // offset of the body in the output
  size_t buffer_start_ = 0;  // offset of the current buffer in the output
  size_t body_length_ = 0;
  flatbuffers::FlatBufferBuilder footer_;  // built while planning, written by Finish
};

}  // namespace vontra::sdk::data
