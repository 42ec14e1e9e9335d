// The Arrow schema as our file writer sees it: flat fields of the few column types frames use, with
// key/value metadata on the schema and on each field. Plain values: any thread may read a schema
// that nobody writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vontra::sdk::data {

// The members of the Arrow type union that frames map to; the values are the union's numbers.
enum class ArrowTypeId : uint8_t {
  kInt = 2,
  kFloatingPoint = 3,
  kBinary = 4,
  kUtf8 = 5,
  kBool = 6,
  kTimestamp = 10,
};

struct ArrowType {
  ArrowTypeId id = ArrowTypeId::kInt;
  int bit_width = 0;       // kInt: 8, 16, 32 or 64; kFloatingPoint: 32 or 64
  bool is_signed = false;  // kInt only
  // kTimestamp is always nanoseconds without a time zone.

  static constexpr ArrowType Int(int bits, bool is_signed) { return {ArrowTypeId::kInt, bits, is_signed}; }
  static constexpr ArrowType Float32() { return {ArrowTypeId::kFloatingPoint, 32, false}; }
  static constexpr ArrowType Float64() { return {ArrowTypeId::kFloatingPoint, 64, false}; }
  static constexpr ArrowType Utf8() { return {ArrowTypeId::kUtf8, 0, false}; }
  static constexpr ArrowType Binary() { return {ArrowTypeId::kBinary, 0, false}; }
  static constexpr ArrowType Bool() { return {ArrowTypeId::kBool, 0, false}; }
  static constexpr ArrowType TimestampNanos() { return {ArrowTypeId::kTimestamp, 64, true}; }

  // Number of body buffers of a column of this type: validity and data, plus offsets for the
  // variable-width types.
  constexpr int BufferCount() const { return id == ArrowTypeId::kUtf8 || id == ArrowTypeId::kBinary ? 3 : 2; }
  friend bool operator==(const ArrowType&, const ArrowType&) = default;
};

// Key/value metadata in the order it is written.
using ArrowMetadata = std::vector<std::pair<std::string, std::string>>;

struct ArrowField {
  std::string name;
  ArrowType type;
  bool nullable = false;
  ArrowMetadata metadata;
  friend bool operator==(const ArrowField&, const ArrowField&) = default;
};

struct ArrowSchema {
  std::vector<ArrowField> fields;
  ArrowMetadata metadata;
  friend bool operator==(const ArrowSchema&, const ArrowSchema&) = default;
};

}  // namespace vontra::sdk::data
