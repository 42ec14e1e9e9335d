#include "sdk/data/arrow/arrow_table.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "sdk/data/arrow/arrow_metadata.h"

namespace vontra::sdk::data {
namespace {

static_assert(sizeof(Time) == sizeof(int64_t), "times are written as their nanosecond count");
static_assert(sizeof(EnumItemIndex) == sizeof(uint16_t));

// Bit j of the result is set when byte j of `x` (8 row bytes loaded little-endian) is not 0:
// LSB-first, as Arrow's bitmaps are.
inline uint8_t PackEight(uint64_t x) {
  // Any non-zero byte becomes 1 within its own byte, then the eight low bits are gathered.
  x |= x >> 4;
  x |= x >> 2;
  x |= x >> 1;
  x &= 0x0101010101010101ULL;
  return static_cast<uint8_t>((x * 0x0102040810204080ULL) >> 56);
}

// A bitmap of `n` rows from one byte per row (non-zero = set).
void WriteBitmap(ArrowFileWriter& w, const uint8_t* bytes, size_t n) {
  const size_t full = n / 8;
  w.AppendComputed<uint8_t>((n + 7) / 8, [bytes, n, full](uint8_t* dst, size_t first, size_t count) {
    const size_t end = first + count;
    size_t k = first;
    for (; k < end && k < full; ++k) {
      uint64_t x;
      std::memcpy(&x, bytes + 8 * k, 8);
      dst[k - first] = PackEight(x);
    }
    if (k < end) {  // the last, partial byte; bits past the last row stay 0
      uint64_t x = 0;
      std::memcpy(&x, bytes + 8 * k, n - 8 * k);
      dst[k - first] = PackEight(x);
    }
  });
}

int64_t CountZeroBytes(const uint8_t* bytes, size_t n) {
  // Counted in byte-wide sums of at most 255 rows, which the compiler keeps in vector lanes; a
  // wider sum would widen every byte first.
  constexpr size_t kBlock = 255;
  size_t zeros = 0;
  for (size_t first = 0; first < n; first += kBlock) {
    const size_t end = std::min(n, first + kBlock);
    uint8_t block = 0;
    for (size_t i = first; i < end; ++i) block += bytes[i] == 0;
    zeros += block;
  }
  return static_cast<int64_t>(zeros);
}

// The Go-like name of a vector's kind for messages ("*data.Vector" for one we do not know).
std::string VectorKindName(const Vector& v) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(v).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(v).name();
  std::free(demangled);
  return name;
}

// True when the vector is the concrete member this encoder reads.
bool IsKnownVector(const Vector& v) {
  return VisitElementType(v.Type(),
                          [&v](auto tag) { return dynamic_cast<const TypedVector<decltype(tag)>*>(&v) != nullptr; });
}

}  // namespace

ArrowType ArrowTypeOf(FieldType t) {
  return VisitElementType(t, [](auto tag) -> ArrowType {
    using E = decltype(tag);
    if constexpr (std::is_same_v<E, float>) {
      return ArrowType::Float32();
    } else if constexpr (std::is_same_v<E, double>) {
      return ArrowType::Float64();
    } else if constexpr (std::is_same_v<E, std::string>) {
      return ArrowType::Utf8();
    } else if constexpr (std::is_same_v<E, RawJSON>) {
      return ArrowType::Binary();
    } else if constexpr (std::is_same_v<E, bool>) {
      return ArrowType::Bool();
    } else if constexpr (std::is_same_v<E, Time>) {
      return ArrowType::TimestampNanos();
    } else if constexpr (std::is_same_v<E, EnumItemIndex>) {
      return ArrowType::Int(16, false);
    } else {
      return ArrowType::Int(8 * sizeof(E), std::is_signed_v<E>);
    }
  });
}

ArrowColumn::ArrowColumn(std::shared_ptr<const Field> field, ArrowType type, int64_t null_count)
    : field_(std::move(field)), type_(type), null_count_(null_count) {}

int64_t ArrowColumn::CountDataBytes() const {
  if (type_.id == ArrowTypeId::kUtf8) return static_cast<int64_t>(field_->Typed<std::string>().bytes().size());
  if (type_.id == ArrowTypeId::kBinary) return static_cast<int64_t>(field_->Typed<RawJSON>().bytes().size());
  return 0;
}

void ArrowColumn::AppendBufferLengths(int64_t data_bytes, std::vector<int64_t>& lengths) const {
  const int64_t n = length();
  // A column without nulls needs no bitmap: readers take every row as valid.
  lengths.push_back(null_count_ > 0 ? (n + 7) / 8 : 0);
  switch (type_.id) {
    case ArrowTypeId::kUtf8:
    case ArrowTypeId::kBinary:
      lengths.push_back(4 * (n + 1));
      lengths.push_back(data_bytes);
      break;
    case ArrowTypeId::kBool:
      lengths.push_back((n + 7) / 8);
      break;
    default:
      lengths.push_back(n * (type_.bit_width / 8));
      break;
  }
}

void ArrowColumn::WriteBuffers(ArrowFileWriter& w) const {
  VisitElementType(field_->Type(), [&](auto tag) {
    using E = decltype(tag);
    const TypedVector<E>& v = field_->Typed<E>();
    const size_t n = v.Len();
    const uint8_t* validity = v.nullable() ? v.validity().data() : nullptr;
    if (null_count_ > 0) WriteBitmap(w, validity, n);
    w.EndBuffer();
    if constexpr (TextElement<E>) {
      // Nulls are empty, so the offsets and the bytes go out as they are stored.
      w.AppendValues(v.offsets().data(), v.offsets().size());
      w.EndBuffer();
      w.Append(v.bytes().data(), v.bytes().size());
      w.EndBuffer();
    } else if constexpr (std::is_same_v<E, bool>) {
      WriteBitmap(w, v.values().data(), n);
      w.EndBuffer();
    } else {
      // Null slots hold the zero value, so the array goes out as it is.
      w.AppendValues(v.values().data(), n);
      w.EndBuffer();
    }
  });
}

errors::Result<ArrowTable> FrameToArrowTable(const Frame& frame, std::string_view ref_id) {
  auto rows = frame.RowLen();
  if (!rows.ok()) return rows.error();

  ArrowTable table;
  table.num_rows = static_cast<int64_t>(*rows);
  table.schema.fields.reserve(frame.Fields.size());
  table.columns.reserve(frame.Fields.size());
  for (const std::shared_ptr<Field>& field : frame.Fields) {
    const Vector* vector = field ? field->vector() : nullptr;
    if (vector == nullptr) {
      return errors::Errorf("unsupported type for conversion to arrow: {}", "<nil>");
    }
    if (!IsKnownVector(*vector)) {
      return errors::Errorf("unsupported field vector type for conversion to arrow: {}", VectorKindName(*vector));
    }
    ArrowField arrow_field;
    arrow_field.name = field->Name;
    arrow_field.type = ArrowTypeOf(field->Type());
    arrow_field.nullable = field->Nullable();
    // Keys in ascending byte order: config, labels, tstype.
    if (field->Config) {
      auto config = FieldConfigMetadataJSON(*field->Config);
      if (!config.ok()) return config.error();
      arrow_field.metadata.emplace_back("config", std::move(*config));
    }
    if (field->Labels) arrow_field.metadata.emplace_back("labels", LabelsMetadataJSON(*field->Labels));
    arrow_field.metadata.emplace_back("tstype", std::string(JSONSchemaType(field->Type())));

    const uint8_t* validity = field->Validity();
    const int64_t null_count = validity ? CountZeroBytes(validity, field->Len()) : 0;
    table.schema.fields.push_back(std::move(arrow_field));
    table.columns.emplace_back(field, table.schema.fields.back().type, null_count);
  }

  // Keys in ascending byte order: meta, name, refId.
  if (frame.Meta) {
    auto meta = FrameMetaMetadataJSON(*frame.Meta);
    if (!meta.ok()) return meta.error();
    table.schema.metadata.emplace_back("meta", std::move(*meta));
  }
  table.schema.metadata.emplace_back("name", frame.Name);
  table.schema.metadata.emplace_back("refId", std::string(ref_id));
  return table;
}

}  // namespace vontra::sdk::data
