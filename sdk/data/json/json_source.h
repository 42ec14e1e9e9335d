// The text of a JSON document handed to a reader, with the room its buffer has past the end: a
// document that has the parser's read-ahead room is read where it lies, any other is copied into
// the reader's own padded buffer first. It holds no bytes of its own: the text must outlive the
// read. Any thread may make and pass one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vontra::sdk::data {

// How many bytes the readers may read past the end of a document (they never write there).
// Writers that hand out documents reserve this much room after them.
inline constexpr size_t kJsonReadPadding = 64;

class JsonSource {
 public:
  JsonSource(std::string_view text) : text_(text), capacity_(text.size()) {}  // NOLINT: implicit
  JsonSource(const char* text) : JsonSource(std::string_view(text)) {}        // NOLINT: implicit
  // A string's spare capacity is room: it is allocated, and the terminator right after the text
  // ends a number or a literal there as any other non-JSON byte would.
  JsonSource(const std::string& text) : text_(text), capacity_(text.capacity()) {}  // NOLINT: implicit

  std::string_view text() const { return text_; }
  // Whether the buffer can be read in place.
  bool HasReadRoom() const { return capacity_ >= text_.size() + kJsonReadPadding; }

 private:
  std::string_view text_;
  size_t capacity_;
};

}  // namespace vontra::sdk::data
