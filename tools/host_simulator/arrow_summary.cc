#include "tools/host_simulator/arrow_summary.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include <cstring>

#include "sdk/data/arrow/ipc_generated.h"
#include "sdk/errors/error.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;
namespace fb = sdk::data::arrowfb;

namespace {

constexpr std::string_view kMagic = "ARROW1";

std::string TypeText(const fb::Field& field) {
  switch (field.type_type()) {
    case fb::Type_Int:
      if (const auto* t = field.type_as_Int()) return fmt::format("{}int{}", t->is_signed() ? "" : "u", t->bit_width());
      break;
    case fb::Type_FloatingPoint:
      if (const auto* t = field.type_as_FloatingPoint()) {
        return t->precision() == fb::Precision_DOUBLE ? "float64" : t->precision() == fb::Precision_SINGLE ? "float32"
                                                                                                             : "float16";
      }
      break;
    case fb::Type_Binary:
      return "binary";
    case fb::Type_Utf8:
      return "utf8";
    case fb::Type_Bool:
      return "bool";
    case fb::Type_Timestamp:
      if (const auto* t = field.type_as_Timestamp()) {
        constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
        const int unit = static_cast<int>(t->unit());
        return fmt::format("timestamp[{}]", unit >= 0 && unit < 4 ? kUnits[unit] : "?");
      }
      break;
    default:
      break;
  }
  return "type " + std::to_string(static_cast<int>(field.type_type()));
}

std::string MetadataValue(const flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>* kvs, std::string_view key) {
  if (kvs == nullptr) return {};
  for (const auto* kv : *kvs) {
    if (kv->key() != nullptr && kv->key()->string_view() == key) {
      return kv->value() != nullptr ? kv->value()->str() : std::string();
    }
  }
  return {};
}

}  // namespace

errors::Result<ArrowFileSummary> SummariseArrowFile(std::string_view bytes) {
  if (bytes.size() < 8 + 4 + kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic ||
      bytes.substr(bytes.size() - kMagic.size()) != kMagic) {
    return errors::New("not an Arrow IPC file: the ARROW1 markers are missing");
  }
  std::int32_t footer_len = 0;
  std::memcpy(&footer_len, bytes.data() + bytes.size() - kMagic.size() - 4, 4);
  if (footer_len <= 0 || static_cast<std::size_t>(footer_len) > bytes.size() - 8 - 4 - kMagic.size()) {
    return errors::Errorf("Arrow file: footer length {} does not fit the file", footer_len);
  }
  const auto* footer_at =
      reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size() - kMagic.size() - 4 - footer_len);
  flatbuffers::Verifier footer_check(footer_at, static_cast<std::size_t>(footer_len));
  if (!footer_check.VerifyBuffer<fb::Footer>(nullptr)) return errors::New("Arrow file: the footer does not verify");
  const fb::Footer* footer = flatbuffers::GetRoot<fb::Footer>(footer_at);
  if (footer->schema() == nullptr) return errors::New("Arrow file: the footer has no schema");

  ArrowFileSummary out;
  out.frame_name = MetadataValue(footer->schema()->custom_metadata(), "name");
  out.ref_id = MetadataValue(footer->schema()->custom_metadata(), "refId");
  if (const auto* fields = footer->schema()->fields()) {
    for (const auto* field : *fields) {
      const std::string name = field->name() != nullptr ? field->name()->str() : std::string();
      out.columns.push_back(name + ": " + TypeText(*field) + (field->nullable() ? "?" : ""));
    }
  }
  // Messages and their bodies lie between the leading marker and the footer.
  const std::uint64_t footer_start = bytes.size() - kMagic.size() - 4 - static_cast<std::size_t>(footer_len);
  if (const auto* blocks = footer->record_batches()) {
    for (const auto* block : *blocks) {
      // A block points at the continuation marker, then the metadata length, then the message.
      const std::int64_t at = block->offset();
      if (at < 8 || block->meta_data_length() < 8 || block->body_length() < 0 ||
          static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(block->meta_data_length()) +
                  static_cast<std::uint64_t>(block->body_length()) >
              footer_start) {
        return errors::Errorf("Arrow file: the record batch at {} does not fit before the footer", at);
      }
      std::uint32_t marker = 0;
      std::memcpy(&marker, bytes.data() + at, 4);
      if (marker != 0xFFFFFFFFu) return errors::Errorf("Arrow file: no message marker at {}", at);
      const auto* message_at = reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 8);
      flatbuffers::Verifier message_check(message_at, static_cast<std::size_t>(block->meta_data_length() - 8));
      if (!fb::VerifyMessageBuffer(message_check)) {
        return errors::Errorf("Arrow file: the record batch message at {} does not verify", at);
      }
      const auto* batch = fb::GetMessage(message_at)->header_as_RecordBatch();
      if (batch == nullptr) return errors::Errorf("Arrow file: the block at {} is not a record batch", at);
      out.rows += batch->length();
      ++out.batches;
    }
  }
  return out;
}

}  // namespace vontra::tools::host_simulator
