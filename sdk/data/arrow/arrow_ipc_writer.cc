#include "sdk/data/arrow/arrow_ipc_writer.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "sdk/data/arrow/ipc_generated.h"
#include "sdk/memory/huge_pages.h"

namespace vontra::sdk::data {
namespace {

namespace fb = arrowfb;

// Body data is copied from memory as it is, and Arrow bodies are little-endian.
static_assert(std::endian::native == std::endian::little, "the Arrow writer needs a little-endian host");

constexpr char kMagic[] = "ARROW1";  // 6 bytes; padded to 8 at the start of the file
constexpr size_t kMagicLength = 6;
constexpr uint32_t kContinuation = 0xFFFFFFFF;  // opens every encapsulated message
constexpr size_t kPrefixLength = 8;             // continuation marker and metadata length

constexpr size_t Pad(size_t n) { return (n + ArrowFileWriter::kAlignment - 1) & ~(ArrowFileWriter::kAlignment - 1); }

// A first guess at a builder's size, so that building rarely has to grow and copy.
size_t EstimateSchemaBytes(const ArrowSchema& schema) {
  size_t n = 256;
  auto metadata = [&n](const ArrowMetadata& md) {
    for (const auto& [key, value] : md) n += key.size() + value.size() + 32;
  };
  metadata(schema.metadata);
  for (const ArrowField& field : schema.fields) {
    n += field.name.size() + 96;
    metadata(field.metadata);
  }
  return n;
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> BuildMetadata(
    flatbuffers::FlatBufferBuilder& b, const ArrowMetadata& metadata) {
  std::vector<flatbuffers::Offset<fb::KeyValue>> entries;
  entries.reserve(metadata.size());
  for (const auto& [key, value] : metadata) {
    auto k = b.CreateString(key);
    auto v = b.CreateString(value);
    entries.push_back(fb::CreateKeyValue(b, k, v));
  }
  return b.CreateVector(entries);
}

std::pair<fb::Type, flatbuffers::Offset<void>> BuildType(flatbuffers::FlatBufferBuilder& b, const ArrowType& type) {
  switch (type.id) {
    case ArrowTypeId::kInt:
      return {fb::Type_Int, fb::CreateInt(b, type.bit_width, type.is_signed).Union()};
    case ArrowTypeId::kFloatingPoint:
      return {fb::Type_FloatingPoint,
              fb::CreateFloatingPoint(b, type.bit_width == 32 ? fb::Precision_SINGLE : fb::Precision_DOUBLE).Union()};
    case ArrowTypeId::kBinary:
      return {fb::Type_Binary, fb::CreateBinary(b).Union()};
    case ArrowTypeId::kUtf8:
      return {fb::Type_Utf8, fb::CreateUtf8(b).Union()};
    case ArrowTypeId::kBool:
      return {fb::Type_Bool, fb::CreateBool(b).Union()};
    case ArrowTypeId::kTimestamp:
      // No time zone: the timezone member stays out (an empty one would name a zone).
      return {fb::Type_Timestamp, fb::CreateTimestamp(b, fb::TimeUnit_NANOSECOND).Union()};
  }
  throw std::invalid_argument("unknown Arrow type");
}

flatbuffers::Offset<fb::Schema> BuildSchema(flatbuffers::FlatBufferBuilder& b, const ArrowSchema& schema) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  fields.reserve(schema.fields.size());
  for (const ArrowField& field : schema.fields) {
    auto name = b.CreateString(field.name);
    auto [type_type, type] = BuildType(b, field.type);
    auto children = b.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
    auto metadata = BuildMetadata(b, field.metadata);
    fields.push_back(fb::CreateField(b, name, field.nullable, type_type, type, 0, children, metadata));
  }
  auto field_vector = b.CreateVector(fields);
  auto metadata = BuildMetadata(b, schema.metadata);
  return fb::CreateSchema(b, fb::Endianness_Little, field_vector, metadata);
}

// The prefix of one encapsulated message: the continuation marker and the padded metadata length.
void MessagePrefix(const flatbuffers::FlatBufferBuilder& b, char out[kPrefixLength]) {
  const uint32_t length = static_cast<uint32_t>(Pad(b.GetSize()));
  std::memcpy(out, &kContinuation, 4);
  std::memcpy(out + 4, &length, 4);
}

// The places and lengths of the body buffers, in the order of the metadata's Buffer structs; the
// body's length is returned.
size_t PlaceBuffers(const std::vector<int64_t>& lengths, std::vector<fb::Buffer>& buffers) {
  buffers.clear();
  size_t position = 0;
  for (int64_t length : lengths) {
    buffers.emplace_back(static_cast<int64_t>(position), length);
    position += Pad(static_cast<size_t>(length));
  }
  return position;
}

}  // namespace

ArrowFileWriter::ArrowFileWriter(const ArrowSchema& schema, std::string* out) : ArrowFileWriter(schema, out, nullptr) {}

ArrowFileWriter::ArrowFileWriter(const ArrowSchema& schema, memory::OutputBuffer* out)
    : ArrowFileWriter(schema, nullptr, out) {}

ArrowFileWriter::ArrowFileWriter(const ArrowSchema& schema, std::string* string, memory::OutputBuffer* buffer)
    : schema_(schema), string_(string), buffer_(buffer), footer_(EstimateSchemaBytes(schema) + 128) {
  if (buffer_ != nullptr) {
    buffer_->Clear();
  } else {
    string_->clear();
  }
}

void ArrowFileWriter::AppendZeros(size_t n) {
  if (buffer_ != nullptr) {
    std::memset(buffer_->Extend(n), 0, n);
  } else {
    string_->append(n, '\0');
  }
}

void ArrowFileWriter::Reserve(size_t n) {
  if (buffer_ != nullptr) {
    buffer_->Reserve(n);
  } else {
    string_->reserve(n);
  }
  AdviseHugePages(Data(), buffer_ != nullptr ? buffer_->capacity() : string_->capacity());
}

void ArrowFileWriter::Begin(const ArrowBatchLayout* batch) {
  // The schema message.
  flatbuffers::FlatBufferBuilder schema_message(EstimateSchemaBytes(schema_));
  {
    auto s = BuildSchema(schema_message, schema_);
    schema_message.Finish(
        fb::CreateMessage(schema_message, fb::MetadataVersion_V5, fb::MessageHeader_Schema, s.Union()));
  }
  const size_t schema_end = Pad(kMagicLength) + kPrefixLength + Pad(schema_message.GetSize());

  // The batch message: the layout fixes every buffer's place, so the body can follow it directly.
  std::vector<fb::Block> blocks;
  size_t batch_end = schema_end;
  flatbuffers::FlatBufferBuilder batch_message(128 + 64 * schema_.fields.size());
  has_batch_ = batch != nullptr;
  if (has_batch_) {
    layout_ = *batch;
    size_t expected = 0;
    for (const ArrowField& field : schema_.fields) expected += field.type.BufferCount();
    if (layout_.buffer_lengths.size() != expected || layout_.null_counts.size() != schema_.fields.size()) {
      throw std::invalid_argument("record batch layout does not match the schema");
    }
    for (int64_t length : layout_.buffer_lengths) {
      if (length < 0) throw std::invalid_argument("negative buffer length in a record batch layout");
    }
    std::vector<fb::FieldNode> nodes;
    nodes.reserve(schema_.fields.size());
    for (int64_t null_count : layout_.null_counts) nodes.emplace_back(layout_.rows, null_count);
    std::vector<fb::Buffer> buffers;
    buffers.reserve(expected);
    body_length_ = PlaceBuffers(layout_.buffer_lengths, buffers);
    auto record_batch = fb::CreateRecordBatch(batch_message, layout_.rows, batch_message.CreateVectorOfStructs(nodes),
                                              batch_message.CreateVectorOfStructs(buffers));
    batch_message.Finish(fb::CreateMessage(batch_message, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch,
                                           record_batch.Union(), static_cast<int64_t>(body_length_)));
    const size_t metadata_length = kPrefixLength + Pad(batch_message.GetSize());
    blocks.emplace_back(static_cast<int64_t>(schema_end), static_cast<int32_t>(metadata_length),
                        static_cast<int64_t>(body_length_));
    batch_end = schema_end + metadata_length + body_length_;
  }

  {
    auto s = BuildSchema(footer_, schema_);
    auto dictionaries = footer_.CreateVectorOfStructs(std::vector<fb::Block>{});
    auto record_batches = footer_.CreateVectorOfStructs(blocks);
    footer_.Finish(fb::CreateFooter(footer_, fb::MetadataVersion_V5, s, dictionaries, record_batches));
  }

  Reserve(batch_end + kPrefixLength + footer_.GetSize() + 4 + kMagicLength);
  Append(kMagic, kMagicLength);
  AppendZeros(Pad(kMagicLength) - kMagicLength);
  AppendMessage(schema_message);
  if (has_batch_) AppendMessage(batch_message);
  body_start_ = Size();
  buffer_start_ = body_start_;
  next_buffer_ = 0;
}

void ArrowFileWriter::AppendMessage(const flatbuffers::FlatBufferBuilder& b) {
  char prefix[kPrefixLength];
  MessagePrefix(b, prefix);
  Append(prefix, kPrefixLength);
  Append(b.GetBufferPointer(), b.GetSize());
  AppendZeros(Pad(b.GetSize()) - b.GetSize());
}

void ArrowFileWriter::EndBuffer() {
  if (!has_batch_ || next_buffer_ >= layout_.buffer_lengths.size()) {
    throw std::logic_error("more record batch buffers than the layout declares");
  }
  const size_t written = Size() - buffer_start_;
  if (written != static_cast<size_t>(layout_.buffer_lengths[next_buffer_])) {
    throw std::logic_error("record batch buffer length differs from its layout");
  }
  AppendZeros(Pad(written) - written);
  buffer_start_ = Size();
  ++next_buffer_;
}

void ArrowFileWriter::Finish() {
  if (has_batch_ && next_buffer_ != layout_.buffer_lengths.size()) {
    throw std::logic_error("record batch body is incomplete");
  }
  if (has_batch_ && Size() - body_start_ != body_length_) throw std::logic_error("record batch body is incomplete");
  constexpr uint32_t kEndOfStream[2] = {kContinuation, 0};
  Append(kEndOfStream, sizeof kEndOfStream);
  Append(footer_.GetBufferPointer(), footer_.GetSize());
  const uint32_t footer_length = footer_.GetSize();
  Append(&footer_length, 4);
  Append(kMagic, kMagicLength);
}

}  // namespace vontra::sdk::data
