// Test helper: reads an Arrow IPC file that our writer produced and checks the structural rules
// that lenient readers do not (alignment, block offsets and lengths, both schema copies, null
// counts against the bitmaps). Returns the parsed schema and batches, or fails the running test.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/data/arrow/arrow_schema.h"
#include "sdk/data/arrow/ipc_generated.h"

namespace vontra::sdk::data::testing {

// One buffer as the record batch's metadata lists it. An entry that falls outside the body is
// still recorded, with its offset and length but with empty bytes.
struct ParsedBuffer {
  // Counted from the start of the batch's body, not of the file.
  int64_t offset = 0;
  // The listed length without padding: a bitmap for 3 rows has length 1 although 8 bytes are
  // written.
  int64_t length = 0;
  std::string_view bytes;  // into the file
};

// Nodes run one per column, while buffers form one flat list over the columns, so finding a
// column's buffers means adding up the buffer counts of those before it. ColumnBuffers does that.
struct ParsedBatch {
  int64_t rows = 0;
  std::vector<std::pair<int64_t, int64_t>> nodes;  // length, null count
  std::vector<ParsedBuffer> buffers;
  int64_t body_length = 0;
};

// ParseArrowFile leaves owner unset, so the string it was given must outlive the result unless the
// caller stores the bytes there.
struct ParsedFile {
  ArrowSchema schema;
  std::vector<ParsedBatch> batches;
  std::shared_ptr<const std::string> owner;  // keeps the bytes that the buffers point into, if set
};

namespace detail {

// Copies instead of casting the pointer because the position may be unaligned, as with the footer
// length 10 bytes before the end. The bytes are taken in host order, which matches the format on a
// little-endian host. The caller makes sure that 4 bytes exist at that position.
inline uint32_t ReadU32(std::string_view s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Keeps the pairs in file order, since schema comparison is meant to notice reordering. An absent
// vector gives the same empty result as an empty one, and a pair lacking its key or value fails
// the test and is left out.
inline ArrowMetadata ReadMetadata(const flatbuffers::Vector<flatbuffers::Offset<arrowfb::KeyValue>>* md) {
  ArrowMetadata out;
  if (md == nullptr) return out;
  for (const auto* kv : *md) {
    EXPECT_NE(kv->key(), nullptr);
    EXPECT_NE(kv->value(), nullptr);
    if (kv->key() && kv->value()) out.emplace_back(kv->key()->str(), kv->value()->str());
  }
  return out;
}

// Converts the flatbuffer schema back to the writer's own type so that the two can be compared
// with ==. The checks are EXPECT rather than ASSERT because gtest's fatal assertions need a
// function returning void. That holds for the other helpers here that return a value.
inline ArrowSchema ReadSchema(const arrowfb::Schema* s) {
  ArrowSchema out;
  EXPECT_NE(s->fields(), nullptr) << "schema without a fields vector";
  if (s->fields() == nullptr) return out;
  EXPECT_EQ(s->endianness(), arrowfb::Endianness_Little);
  for (const auto* f : *s->fields()) {
    ArrowField field;
    field.name = f->name() ? f->name()->str() : "";
    field.nullable = f->nullable();
    EXPECT_NE(f->type(), nullptr) << "field " << field.name << " has no type table";
    // Dictionaries and children are refused because the later checks count one node per field,
    // which is true of flat columns alone.
    EXPECT_EQ(f->dictionary(), nullptr);
    EXPECT_TRUE(f->children() == nullptr || f->children()->size() == 0);
    // The union tag selects the table, and each type_as accessor is called under its own tag,
    // where it does not return null for a mismatch.
    switch (f->type_type()) {
      case arrowfb::Type_Int:
        field.type = ArrowType::Int(f->type_as_Int()->bit_width(), f->type_as_Int()->is_signed());
        break;
      case arrowfb::Type_FloatingPoint: {
        auto p = f->type_as_FloatingPoint()->precision();
        EXPECT_NE(p, arrowfb::Precision_HALF);
        // A half-precision field has already failed the test by now and goes on as Float64.
        field.type = p == arrowfb::Precision_SINGLE ? ArrowType::Float32() : ArrowType::Float64();
        break;
      }
      case arrowfb::Type_Binary:
        field.type = ArrowType::Binary();
        break;
      case arrowfb::Type_Utf8:
        field.type = ArrowType::Utf8();
        break;
      case arrowfb::Type_Bool:
        field.type = ArrowType::Bool();
        break;
      case arrowfb::Type_Timestamp:
        // TimestampNanos has no place for a unit or zone, so both are checked here; the schema
        // comparison could not show a difference in them.
        EXPECT_EQ(f->type_as_Timestamp()->unit(), arrowfb::TimeUnit_NANOSECOND);
        EXPECT_EQ(f->type_as_Timestamp()->timezone(), nullptr) << "timestamp with a time zone";
        field.type = ArrowType::TimestampNanos();
        break;
      default:
        ADD_FAILURE() << "unexpected type " << int(f->type_type());
    }
    field.metadata = ReadMetadata(f->custom_metadata());
    out.fields.push_back(std::move(field));
  }
  out.metadata = ReadMetadata(s->custom_metadata());
  return out;
}

// Reads the encapsulated message at `at`; returns its flatbuffer and advances `at` past the
// metadata (not the body).
inline const arrowfb::Message* ReadMessage(std::string_view file, size_t& at, size_t& metadata_length) {
  EXPECT_EQ(at % 8, 0u) << "message at " << at << " is not 8-aligned";
  EXPECT_EQ(ReadU32(file, at), 0xFFFFFFFFu) << "no continuation marker at " << at;
  const uint32_t length = ReadU32(file, at + 4);
  EXPECT_EQ((8 + length) % 8, 0u);
  if (at + 8 + length > file.size()) {
    ADD_FAILURE() << "message runs past the end of the file";
    return nullptr;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data() + at + 8);
  // GetMessage does no checking of its own, so the bytes are verified before a field is read
  // through it.
  flatbuffers::Verifier verifier(bytes, length);
  if (!arrowfb::VerifyMessageBuffer(verifier)) {
    ADD_FAILURE() << "message at " << at << " does not verify";
    return nullptr;
  }
  // Includes the 8 bytes of marker and length, because the footer's blocks count them too: a
  // flatbuffer of 248 bytes gives 256.
  metadata_length = 8 + length;
  at += metadata_length;
  const auto* message = arrowfb::GetMessage(bytes);
  EXPECT_EQ(message->version(), arrowfb::MetadataVersion_V5);
  return message;
}

// Bits are numbered from the least significant one, so row 10 is bit 2 of byte 1. For 3 rows, 0x05
// (binary 101) gives one zero, at row 1; the unused high bits are not counted. The bitmap must
// hold at least (rows + 7) / 8 bytes.
inline int64_t CountZeroBits(std::string_view bitmap, int64_t rows) {
  int64_t zeros = 0;
  for (int64_t j = 0; j < rows; ++j) zeros += ((static_cast<uint8_t>(bitmap[j / 8]) >> (j % 8)) & 1) == 0;
  return zeros;
}

}  // namespace detail

// Works from the end of the file to the footer, then walks the messages from the front and checks
// that the two agree. A broken rule that still lets parsing go on is recorded with EXPECT;
// otherwise the function returns what it has so far, so callers should check the batch count
// before indexing.
inline ParsedFile ParseArrowFile(std::string_view file) {
  using detail::ReadU32;
  ParsedFile parsed;
  // The smallest parts that must be there: 8 bytes of padded magic, the 8-byte end-of-stream
  // marker, and 10 bytes of footer length and closing magic.
  if (file.size() < 8 + 8 + 10) {
    ADD_FAILURE() << "file of " << file.size() << " bytes is too short";
    return parsed;
  }
  EXPECT_EQ(file.substr(0, 8), std::string_view("ARROW1\0\0", 8));
  EXPECT_EQ(file.substr(file.size() - 6), "ARROW1");
  // The file ends with the footer, its 4-byte length and the 6-byte magic, so the length sits 10
  // bytes from the end.
  const uint32_t footer_length = ReadU32(file, file.size() - 10);
  if (footer_length + 10 + 8 > file.size()) {
    ADD_FAILURE() << "footer length " << footer_length << " out of range";
    return parsed;
  }
  const size_t footer_at = file.size() - 10 - footer_length;
  EXPECT_EQ(footer_at % 8, 0u);
  EXPECT_EQ(file.substr(footer_at - 8, 8), std::string_view("\xFF\xFF\xFF\xFF\0\0\0\0", 8))
      << "no end-of-stream marker before the footer";
  const auto* footer_bytes = reinterpret_cast<const uint8_t*>(file.data() + footer_at);
  flatbuffers::Verifier verifier(footer_bytes, footer_length);
  // The null argument means that no file identifier is expected in the footer.
  if (!verifier.VerifyBuffer<arrowfb::Footer>(nullptr)) {
    ADD_FAILURE() << "footer does not verify";
    return parsed;
  }
  const auto* footer = flatbuffers::GetRoot<arrowfb::Footer>(footer_bytes);
  EXPECT_EQ(footer->version(), arrowfb::MetadataVersion_V5);
  // The dictionaries vector has to be present even though it must be empty.
  EXPECT_NE(footer->dictionaries(), nullptr);
  if (footer->dictionaries()) {
    EXPECT_EQ(footer->dictionaries()->size(), 0u);
  }
  if (footer->schema() == nullptr || footer->record_batches() == nullptr) {
    ADD_FAILURE() << "footer without schema or batch list";
    return parsed;
  }
  parsed.schema = detail::ReadSchema(footer->schema());

  // The stream inside: the schema message first, identical to the footer's copy.
  size_t at = 8, metadata_length = 0;
  // Starts at 8, right after the padded magic. From here on, the position marks the end of what
  // has been read, and the block offsets are held against it.
  const auto* schema_message = detail::ReadMessage(file, at, metadata_length);
  if (schema_message == nullptr) return parsed;
  EXPECT_EQ(schema_message->header_type(), arrowfb::MessageHeader_Schema);
  EXPECT_EQ(schema_message->body_length(), 0);
  if (schema_message->header_as_Schema()) {
    EXPECT_TRUE(detail::ReadSchema(schema_message->header_as_Schema()) == parsed.schema)
        << "the schema message differs from the footer's schema";
  }

  for (const auto* block : *footer->record_batches()) {
    // Requires the messages to be contiguous, with no gap or overlap between batches.
    EXPECT_EQ(static_cast<size_t>(block->offset()), at) << "block does not start where the last message ended";
    EXPECT_EQ(block->offset() % 8, 0);
    EXPECT_EQ(block->meta_data_length() % 8, 0);
    EXPECT_EQ(block->body_length() % 8, 0);
    // Follows the footer's offset even after a mismatch, so the message is read where the block
    // says it is.
    at = static_cast<size_t>(block->offset());
    const auto* message = detail::ReadMessage(file, at, metadata_length);
    if (message == nullptr) return parsed;
    EXPECT_EQ(static_cast<size_t>(block->meta_data_length()), metadata_length);
    EXPECT_EQ(message->body_length(), block->body_length());
    const auto* rb = message->header_as_RecordBatch();
    // The accessor returns null when the message has another header type, so this catches a wrong
    // kind of message as well as missing vectors.
    if (rb == nullptr || rb->nodes() == nullptr || rb->buffers() == nullptr) {
      ADD_FAILURE() << "block is not a record batch with nodes and buffers";
      return parsed;
    }
    EXPECT_EQ(rb->compression(), nullptr);
    ParsedBatch batch;
    batch.rows = rb->length();
    batch.body_length = block->body_length();
    // ReadMessage has moved the position past the metadata, so it now points at the body, from
    // which buffer offsets are counted.
    std::string_view body = file.substr(at, static_cast<size_t>(block->body_length()));
    for (const auto* node : *rb->nodes()) batch.nodes.emplace_back(node->length(), node->null_count());
    for (const auto* buffer : *rb->buffers()) {
      ParsedBuffer b{buffer->offset(), buffer->length(), {}};
      EXPECT_EQ(b.offset % 8, 0) << "buffer at body offset " << b.offset << " is not 8-aligned";
      if (b.offset < 0 || b.length < 0 || b.offset + b.length > block->body_length()) {
        ADD_FAILURE() << "buffer {" << b.offset << ", " << b.length << "} outside the body";
      } else {
        b.bytes = body.substr(static_cast<size_t>(b.offset), static_cast<size_t>(b.length));
      }
      // Added even when out of range, so that the later buffers keep their index and the count
      // check still means something.
      batch.buffers.push_back(b);
    }
    // Per column: node length, buffer count, null count against the bitmap.
    EXPECT_EQ(batch.nodes.size(), parsed.schema.fields.size());
    size_t expected_buffers = 0;
    for (const auto& f : parsed.schema.fields) expected_buffers += f.type.BufferCount();
    EXPECT_EQ(batch.buffers.size(), expected_buffers);
    // The loop below indexes fields and buffers without bounds checks, so it runs when both counts
    // match.
    if (batch.nodes.size() == parsed.schema.fields.size() && batch.buffers.size() == expected_buffers) {
      size_t bi = 0;
      for (size_t c = 0; c < batch.nodes.size(); ++c) {
        const auto [length, null_count] = batch.nodes[c];
        EXPECT_EQ(length, batch.rows);
        const ParsedBuffer& validity = batch.buffers[bi];
        if (!parsed.schema.fields[c].nullable) {
          EXPECT_EQ(null_count, 0) << "nulls in a non-nullable column";
        }
        // A column without nulls may leave its bitmap out with length 0. Once there are nulls or a
        // bitmap, the bitmap must cover the rows, 3 rows needing (3 + 7) / 8 = 1 byte, and its
        // zero bits must equal the stated null count.
        if (null_count > 0 || validity.length > 0) {
          EXPECT_GE(validity.length, (length + 7) / 8) << "column " << c;
          if (validity.length >= (length + 7) / 8) {
            EXPECT_EQ(detail::CountZeroBits(validity.bytes, length), null_count) << "column " << c;
          }
        }
        // Steps to the next column's validity buffer, which comes first among its buffers: 3 on
        // for Utf8, 2 for Float64.
        bi += parsed.schema.fields[c].type.BufferCount();
      }
    }
    at += static_cast<size_t>(block->body_length());
    parsed.batches.push_back(std::move(batch));
  }
  // Just the 8-byte end-of-stream marker may remain. With no batches, this compares the end of the
  // schema message.
  EXPECT_EQ(at + 8, footer_at) << "something lies between the last message and the end-of-stream marker";
  return parsed;
}

// The buffers of column `c` of a batch (2 or 3 of them, as its type has).
inline std::vector<ParsedBuffer> ColumnBuffers(const ParsedFile& file, const ParsedBatch& batch, size_t c) {
  size_t first = 0;
  for (size_t k = 0; k < c; ++k) first += file.schema.fields[k].type.BufferCount();
  const size_t count = static_cast<size_t>(file.schema.fields[c].type.BufferCount());
  if (first + count > batch.buffers.size()) {
    ADD_FAILURE() << "column " << c << " has no buffers";
    return {};
  }
  return {batch.buffers.begin() + first, batch.buffers.begin() + first + count};
}

// Values of a fixed-width buffer.
template <typename T>
std::vector<T> BufferValues(const ParsedBuffer& b) {
  // Bytes at the end that do not fill a whole T are dropped. The copy avoids reading T from an
  // address that may be unaligned, and T must be trivially copyable and not bool, since
  // vector<bool> has no data().
  std::vector<T> values(b.bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), b.bytes.data(), values.size() * sizeof(T));
  return values;
}

// The rows of a bitmap as 0/1.
inline std::vector<int> BitmapBits(const ParsedBuffer& b, int64_t rows) {
  std::vector<int> bits;
  for (int64_t j = 0; j < rows; ++j) bits.push_back((static_cast<uint8_t>(b.bytes[j / 8]) >> (j % 8)) & 1);
  return bits;
}

}  // namespace vontra::sdk::data::testing
