/*
 * Reads an Arrow IPC file from its end: the trailing marker and length lead to the footer, whose
 * schema gives the columns and whose blocks give the place of each record batch. Each batch's
 * message is verified, then its flat buffer list is dealt out to the columns in schema order and
 * turned into text cells. The column list of the summary runs parallel to the schema's fields, and
 * each batch adds the same number of cells to every column. The table printer relies on that when
 * it walks the cells row by row.
 */
#include "tools/host_simulator/arrow_summary.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "sdk/data/arrow/ipc_generated.h"
#include "sdk/data/string_table.h"
#include "sdk/errors/error.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;
namespace fb = sdk::data::arrowfb;

namespace {

constexpr std::string_view kMagic = "ARROW1";

using KeyValues = flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>;

// Names the column types that ColumnCells can print; other types, or a type whose table is absent,
// come out as "type " and the number of the schema's type enum.
std::string TypeText(const fb::Field& field) {
  switch (field.type_type()) {
    case fb::Type_Int:
      if (const auto* t = field.type_as_Int()) return fmt::format("{}int{}", t->is_signed() ? "" : "u", t->bit_width());
      break;
    case fb::Type_FloatingPoint:
      if (const auto* t = field.type_as_FloatingPoint()) {
        return t->precision() == fb::Precision_DOUBLE   ? "float64"
               : t->precision() == fb::Precision_SINGLE ? "float32"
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
        // The order follows Arrow's TimeUnit enum, which counts from 0 for seconds to 3 for
        // nanoseconds.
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

// The first entry with the key wins. An absent list, an absent key and a key without a value all
// give an empty text, so callers cannot tell them apart.
std::string MetadataValue(const KeyValues* kvs, std::string_view key) {
  if (kvs == nullptr) return {};
  for (const auto* kv : *kvs) {
    if (kv->key() != nullptr && kv->key()->string_view() == key) {
      return kv->value() != nullptr ? kv->value()->str() : std::string();
    }
  }
  return {};
}

// {"host":"a","dc":"x"} as host=a, dc=x; the raw text when it is not an object of texts.
std::string LabelsText(const std::string& json) {
  if (json.empty()) return {};
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(json).get_object().get(object) != simdjson::SUCCESS) return json;
  std::string out;
  for (auto [key, value] : object) {
    std::string_view text;
    // One value that is not text drops the pairs built so far and returns the whole input, so a
    // label is never silently left out.
    if (value.get_string().get(text) != simdjson::SUCCESS) return json;
    if (!out.empty()) out += ", ";
    out += std::string(key) + "=" + std::string(text);
  }
  return out;
}

// Turns a count of units since the epoch into UTC text. With unit 1 (milliseconds), 1500 gives
// 1970-01-01T00:00:01.5Z.
std::string TimeText(std::int64_t value, int unit) {
  static constexpr std::int64_t kPerSecond[] = {1, 1'000, 1'000'000, 1'000'000'000};
  const std::int64_t per = kPerSecond[std::clamp(unit, 0, 3)];
  std::int64_t secs = value / per;
  std::int64_t frac = value % per;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives secs 0 and frac
  // -1, which become -1 and 999, printed as 1969-12-31T23:59:59.999Z.
  if (frac < 0) {
    frac += per;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (frac != 0) {
    // Padding to three digits per unit step keeps the leading zeros: 50 ms becomes "050", then
    // "05" once the trailing zero goes. Unit 0 never gets here, since its remainder is 0.
    std::string digits = fmt::format("{:0{}}", frac, unit * 3);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

template <class T>
T Load(const std::uint8_t* p) {
  // Copying the bytes avoids reading through a pointer that may not be aligned for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Body {
  const std::uint8_t* data;
  std::uint64_t size;
  // Buffer `b` when it lies inside the body and holds at least `need` bytes.
  const std::uint8_t* Get(const fb::Buffer& b, std::uint64_t need) const {
    // The signs are checked before the casts, which would turn negatives into huge values. The
    // length is compared with the space left after the offset, so no sum can overflow.
    if (b.offset() < 0 || b.length() < 0 || static_cast<std::uint64_t>(b.offset()) > size ||
        static_cast<std::uint64_t>(b.length()) > size - static_cast<std::uint64_t>(b.offset()) ||
        static_cast<std::uint64_t>(b.length()) < need) {
      return nullptr;
    }
    return data + b.offset();
  }
};

// Arrow counts bits from the lowest one of each byte: row 10 is bit 2 of byte 1.
bool BitSet(const std::uint8_t* bitmap, std::int64_t i) { return (bitmap[i / 8] >> (i % 8)) & 1; }

// The text of rows [0, n) of one column; an error when its buffers do not hold them.
errors::Error ColumnCells(const fb::Field& field, std::int64_t length, const fb::Buffer* const* buffers,
                          const Body& body, std::int64_t n, std::vector<std::string>& cells) {
  // The caller passes n between 1 and `length`, so buffers checked for `length` rows also cover
  // the rows read here. Slot 0 holds validity; slot 1 holds the values, or the offsets for text
  // and binary, whose bytes are in slot 2.
  const std::uint64_t rows = static_cast<std::uint64_t>(length);
  const std::uint8_t* validity = nullptr;
  // An empty validity buffer means that the column has no nulls, so the pointer stays null and
  // every row is read.
  if (buffers[0]->length() > 0) {
    validity = body.Get(*buffers[0], (rows + 7) / 8);
    if (validity == nullptr) return errors::Errorf("the validity buffer of {} is too short", field.name()->str());
  }
  const bool variable = field.type_type() == fb::Type_Utf8 || field.type_type() == fb::Type_Binary;
  const fb::Buffer& data_buffer = *buffers[variable ? 2 : 1];
  std::uint64_t width = 0;
  int unit = 3;
  switch (field.type_type()) {
    case fb::Type_Int:
      width = static_cast<std::uint64_t>(field.type_as_Int()->bit_width()) / 8;
      break;
    case fb::Type_FloatingPoint:
      width = field.type_as_FloatingPoint()->precision() == fb::Precision_DOUBLE ? 8 : 4;
      break;
    case fb::Type_Timestamp:
      width = 8;
      unit = static_cast<int>(field.type_as_Timestamp()->unit());
      break;
    default:
      break;
  }
  // Each text needs a start and an end, so there is one offset more than there are rows: 3 rows
  // take 4 offsets, 16 bytes.
  const std::uint8_t* offsets = variable ? body.Get(*buffers[1], 4 * (rows + 1)) : nullptr;
  // Booleans are packed as bits, so 10 rows need 2 bytes. For text and binary no size can be asked
  // for yet; the offsets are checked against the data row by row below.
  const std::uint64_t data_need = field.type_type() == fb::Type_Bool ? (rows + 7) / 8 : width * rows;
  const std::uint8_t* data = body.Get(data_buffer, variable ? 0 : data_need);
  if (data == nullptr || (variable && offsets == nullptr)) {
    return errors::Errorf("the buffers of {} do not hold {} rows", field.name()->str(), length);
  }
  const bool is_signed = field.type_type() == fb::Type_Int && field.type_as_Int()->is_signed();
  for (std::int64_t i = 0; i < n; ++i) {
    // A null row still has a slot, but its content means nothing, so it is skipped before any
    // value or offset is read.
    if (validity != nullptr && !BitSet(validity, i)) {
      cells.emplace_back("null");
      continue;
    }
    const std::uint8_t* at = data + width * static_cast<std::uint64_t>(i);
    switch (field.type_type()) {
      case fb::Type_Int:
        if (width == 1) cells.push_back(is_signed ? fmt::format("{}", Load<std::int8_t>(at)) : fmt::format("{}", *at));
        if (width == 2) {
          cells.push_back(is_signed ? fmt::format("{}", Load<std::int16_t>(at))
                                    : fmt::format("{}", Load<std::uint16_t>(at)));
        }
        if (width == 4) {
          cells.push_back(is_signed ? fmt::format("{}", Load<std::int32_t>(at))
                                    : fmt::format("{}", Load<std::uint32_t>(at)));
        }
        if (width == 8) {
          cells.push_back(is_signed ? fmt::format("{}", Load<std::int64_t>(at))
                                    : fmt::format("{}", Load<std::uint64_t>(at)));
        }
        if (width != 1 && width != 2 && width != 4 && width != 8) return errors::Errorf("int of {} bytes", width);
        break;
      case fb::Type_FloatingPoint:
        cells.push_back(width == 8 ? fmt::format("{}", Load<double>(at)) : fmt::format("{}", Load<float>(at)));
        break;
      case fb::Type_Timestamp:
        cells.push_back(TimeText(Load<std::int64_t>(at), unit));
        break;
      case fb::Type_Bool:
        cells.emplace_back(BitSet(data, i) ? "true" : "false");
        break;
      case fb::Type_Utf8:
      case fb::Type_Binary: {
        // Offsets 0, 3, 3, 7 give a text of 3 bytes, an empty one and one of 4. The end is held
        // against this column's own buffer, so a cell cannot run into a neighbour's bytes.
        const auto begin = Load<std::int32_t>(offsets + 4 * i);
        const auto end = Load<std::int32_t>(offsets + 4 * (i + 1));
        if (begin < 0 || end < begin ||
            static_cast<std::uint64_t>(end) > static_cast<std::uint64_t>(data_buffer.length())) {
          return errors::Errorf("the offsets of {} point outside its data", field.name()->str());
        }
        cells.emplace_back(reinterpret_cast<const char*>(data) + begin, static_cast<std::size_t>(end - begin));
        break;
      }
      default:
        cells.emplace_back("?");
    }
  }
  return {};
}

}  // namespace

errors::Result<ArrowFileSummary> SummariseArrowFile(std::string_view bytes, std::int64_t max_rows) {
  // The smallest size is 18 bytes: the leading marker padded to 8, the 4-byte footer length and
  // the 6-byte closing marker. This check also keeps the subtractions below from wrapping.
  if (bytes.size() < 8 + 4 + kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic ||
      bytes.substr(bytes.size() - kMagic.size()) != kMagic) {
    return errors::New("not an Arrow IPC file: the ARROW1 markers are missing");
  }
  std::int32_t footer_len = 0;
  std::memcpy(&footer_len, bytes.data() + bytes.size() - kMagic.size() - 4, 4);
  if (footer_len <= 0 || static_cast<std::size_t>(footer_len) > bytes.size() - 8 - 4 - kMagic.size()) {
    return errors::Errorf("Arrow file: footer length {} does not fit the file", footer_len);
  }
  // In a file of 200 bytes with a footer of 60, the footer starts at 200 - 6 - 4 - 60 = 130.
  // Record batches must end at or before this point.
  const std::uint64_t footer_start = bytes.size() - kMagic.size() - 4 - static_cast<std::size_t>(footer_len);
  const auto* footer_at = reinterpret_cast<const std::uint8_t*>(bytes.data() + footer_start);
  // FlatBuffers accessors follow stored offsets without checking them, so the footer must verify
  // before anything in it is read.
  flatbuffers::Verifier footer_check(footer_at, static_cast<std::size_t>(footer_len));
  if (!footer_check.VerifyBuffer<fb::Footer>(nullptr)) return errors::New("Arrow file: the footer does not verify");
  const fb::Footer* footer = flatbuffers::GetRoot<fb::Footer>(footer_at);
  if (footer->schema() == nullptr) return errors::New("Arrow file: the footer has no schema");

  ArrowFileSummary out;
  out.frame_name = MetadataValue(footer->schema()->custom_metadata(), "name");
  out.ref_id = MetadataValue(footer->schema()->custom_metadata(), "refId");
  out.meta_json = MetadataValue(footer->schema()->custom_metadata(), "meta");
  std::vector<const fb::Field*> fields;
  if (const auto* list = footer->schema()->fields()) {
    for (const auto* field : *list) {
      if (field->name() == nullptr) return errors::New("Arrow file: a field without a name");
      fields.push_back(field);
      ArrowColumn column;
      column.name = field->name()->str();
      column.labels = LabelsText(MetadataValue(field->custom_metadata(), "labels"));
      column.type = TypeText(*field) + (field->nullable() ? "?" : "");
      out.columns.push_back(std::move(column));
    }
  }

  const auto* blocks = footer->record_batches();
  if (blocks == nullptr) return out;
  std::int64_t kept = 0;  // rows whose text is kept so far
  for (const auto* block : *blocks) {
    // A block points at the continuation marker, then the metadata length, then the message; the
    // body follows the metadata.
    const std::int64_t at = block->offset();
    // The metadata length counts the 8 bytes of marker and length before the message, so it cannot
    // be below 8; the message itself gets that length less 8. An offset below 8 would fall inside
    // the leading marker.
    if (at < 8 || block->meta_data_length() < 8 || block->body_length() < 0 ||
        static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(block->meta_data_length()) +
                static_cast<std::uint64_t>(block->body_length()) >
            footer_start) {
      return errors::Errorf("Arrow file: the record batch at {} does not fit before the footer", at);
    }
    if (Load<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(bytes.data() + at)) != 0xFFFFFFFFu) {
      return errors::Errorf("Arrow file: no message marker at {}", at);
    }
    const auto* message_at = reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 8);
    flatbuffers::Verifier message_check(message_at, static_cast<std::size_t>(block->meta_data_length() - 8));
    if (!fb::VerifyMessageBuffer(message_check)) {
      return errors::Errorf("Arrow file: the record batch message at {} does not verify", at);
    }
    const auto* batch = fb::GetMessage(message_at)->header_as_RecordBatch();
    if (batch == nullptr) return errors::Errorf("Arrow file: the block at {} is not a record batch", at);
    // Counted before the limit is applied, so the totals cover batches whose text is not kept.
    out.rows += batch->length();
    ++out.batches;

    // With a limit of 12 and batches of 10 rows, the first gives 10 rows, the second 2 and later
    // ones none. A limit of 0 only counts; a negative one keeps everything.
    const std::int64_t want = max_rows < 0 ? batch->length() : std::min(batch->length(), max_rows - kept);
    if (want <= 0) continue;
    const auto* nodes = batch->nodes();
    const auto* buffers = batch->buffers();
    if (nodes == nullptr || buffers == nullptr || nodes->size() != fields.size()) {
      return errors::Errorf("Arrow file: the record batch at {} does not match the schema", at);
    }
    const Body body{reinterpret_cast<const std::uint8_t*>(bytes.data() + at + block->meta_data_length()),
                    static_cast<std::uint64_t>(block->body_length())};
    // The batch lists the buffers of all columns in one row, so the position depends on the types
    // before: int64, utf8 and bool columns take buffers 0-1, 2-4 and 5-6.
    std::size_t next_buffer = 0;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const bool variable = fields[k]->type_type() == fb::Type_Utf8 || fields[k]->type_type() == fb::Type_Binary;
      const std::size_t count = variable ? 3 : 2;
      if (next_buffer + count > buffers->size() || nodes->Get(k)->length() != batch->length()) {
        return errors::Errorf("Arrow file: the record batch at {} does not match the schema", at);
      }
      const fb::Buffer* own[3] = {buffers->Get(next_buffer), buffers->Get(next_buffer + 1),
                                  variable ? buffers->Get(next_buffer + 2) : nullptr};
      next_buffer += count;
      if (auto err = ColumnCells(*fields[k], batch->length(), own, body, want, out.columns[k].cells)) {
        return errors::Wrapf(err, "Arrow file: {}", err);
      }
    }
    // Raised only after all columns have been read, since they share one row limit.
    kept += want;
  }
  return out;
}

std::string ArrowTableText(const ArrowFileSummary& summary) {
  std::vector<std::string> header;
  for (const auto& c : summary.columns)
    header.push_back("Name: " + c.name + "\nLabels: " + c.labels + "\nType: " + c.type);
  sdk::data::TextTable table(std::move(header));
  // All columns hold the same number of cells, so the first one stands for the rest; a summary
  // without columns has no rows to print.
  const std::size_t kept = summary.columns.empty() ? 0 : summary.columns[0].cells.size();
  for (std::size_t i = 0; i < kept; ++i) {
    std::vector<std::string> row;
    for (const auto& c : summary.columns) row.push_back(c.cells[i]);
    table.AddRow(std::move(row));
  }
  if (static_cast<std::int64_t>(kept) < summary.rows)
    table.AddRow(std::vector<std::string>(summary.columns.size(), "..."));
  return table.Render();
}

}  // namespace vontra::tools::host_simulator
