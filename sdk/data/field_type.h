// FieldType: the element type of a frame field, and the plain C++ element types behind the 30
// members (Time, RawJSON, EnumItemIndex besides the built-in numbers, bool and std::string).
// Everything here is a value type or a pure function; any thread may call it.
#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/errors/result.h"

namespace vontra::sdk::data {

// Odd values are the non-nullable types; each following even value is its nullable twin.
enum FieldType : int32_t {
  FieldTypeInvalid = 0,
  FieldTypeInt8 = 1,
  FieldTypeNullableInt8 = 2,
  FieldTypeInt16 = 3,
  FieldTypeNullableInt16 = 4,
  FieldTypeInt32 = 5,
  FieldTypeNullableInt32 = 6,
  FieldTypeInt64 = 7,
  FieldTypeNullableInt64 = 8,
  FieldTypeUint8 = 9,
  FieldTypeNullableUint8 = 10,
  FieldTypeUint16 = 11,
  FieldTypeNullableUint16 = 12,
  FieldTypeUint32 = 13,
  FieldTypeNullableUint32 = 14,
  FieldTypeUint64 = 15,
  FieldTypeNullableUint64 = 16,
  FieldTypeFloat32 = 17,
  FieldTypeNullableFloat32 = 18,
  FieldTypeFloat64 = 19,
  FieldTypeNullableFloat64 = 20,
  FieldTypeString = 21,
  FieldTypeNullableString = 22,
  FieldTypeBool = 23,
  FieldTypeNullableBool = 24,
  FieldTypeTime = 25,
  FieldTypeNullableTime = 26,
  FieldTypeJSON = 27,
  FieldTypeNullableJSON = 28,
  FieldTypeEnum = 29,
  FieldTypeNullableEnum = 30,
};

// The name of the enumeration in messages that print a value's type ("unsupported field type %T").
inline constexpr std::string_view kFieldTypeTypeName = "data.FieldType";

// A point in time with nanosecond resolution, stored as nanoseconds since 1970-01-01T00:00:00Z.
// Frames never look at a time's zone (both encodings write UTC instants), so none is kept. The
// zero value is the Unix epoch; times outside 1677-09-21..2262-04-11 are not representable.
struct Time {
  int64_t unix_nanos = 0;

  static constexpr Time FromUnixNano(int64_t ns) { return Time{ns}; }
  // Seconds and a nanosecond part (which may exceed a second or be negative) since the epoch.
  static constexpr Time FromUnix(int64_t sec, int64_t nsec) { return Time{sec * 1'000'000'000 + nsec}; }
  static constexpr Time FromUnixMilli(int64_t ms) { return Time{ms * 1'000'000}; }
  constexpr int64_t UnixNano() const { return unix_nanos; }
  // Whole milliseconds, truncated toward zero.
  constexpr int64_t UnixMilliTrunc() const { return unix_nanos / 1'000'000; }
  friend constexpr auto operator<=>(const Time&, const Time&) = default;
};

// RFC 3339 text of a time in UTC with the fractional seconds that its nanoseconds need
// ("2006-01-02T15:04:05.999999999Z"; no fraction for whole seconds).
std::string FormatRFC3339Nano(Time t);
// Reads an RFC 3339 time ("Z" or a numeric offset, optional fraction up to nanoseconds).
errors::Result<Time> ParseRFC3339(std::string_view text);

// Raw JSON text: a byte string that holds one JSON value, passed on unparsed.
struct RawJSON {
  std::string text;
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// The index of an enum item (the item texts live in the field's config).
enum class EnumItemIndex : uint16_t {};

// "int8", "*int8", ...; "invalid/unsupported type" outside 1-30.
std::string_view ItemTypeString(FieldType t);
// "[]" + ItemTypeString, or "invalid/unsupported" for 0 or less.
std::string String(FieldType t);
// The type of an item type string or one of its aliases ("int", "boolean", "float", "double"), and
// true; FieldTypeNullableString and false for any other text.
std::pair<FieldType, bool> FieldTypeFromItemTypeString(std::string_view text);
// Like FieldTypeFromItemTypeString, failing with "unknown field type: <text>" (the JSON form).
errors::Result<FieldType> ParseFieldType(std::string_view text);

// The nullable and the non-nullable twin. Outside 1-30 they throw std::invalid_argument
// "unsupported vector ptype: <String(t)>".
FieldType NullableType(FieldType t);
FieldType NonNullableType(FieldType t);
// True for the nullable twins; throws like NullableType outside 1-30.
bool IsNullable(FieldType t);
// Values 1-20, 25-26 and 27-28.
constexpr bool IsNumeric(FieldType t) { return t >= 1 && t <= 20; }
constexpr bool IsTime(FieldType t) { return t == FieldTypeTime || t == FieldTypeNullableTime; }
constexpr bool IsJSON(FieldType t) { return t == FieldTypeJSON || t == FieldTypeNullableJSON; }
constexpr bool IsValidFieldType(FieldType t) { return t >= 1 && t <= 30; }
// The type tag of the JSON frame schema and of the Arrow "tstype" metadata: "number", "string",
// "boolean", "time", "other" or "enum"; empty for invalid types.
std::string_view JSONSchemaType(FieldType t);

// Element C++ type of each field type, and the type its vector stores (bool is stored as one
// byte per element, 0 or 1, so that the column is a plain array).
template <FieldType T>
struct FieldTypeTraits;

#define VONTRA_FIELD_TYPE_TRAITS(plain, nullable, Elem, Store) \
  template <>                                                  \
  struct FieldTypeTraits<plain> {                              \
    using Element = Elem;                                      \
    using Storage = Store;                                     \
    static constexpr bool kNullable = false;                   \
  };                                                           \
  template <>                                                  \
  struct FieldTypeTraits<nullable> {                           \
    using Element = Elem;                                      \
    using Storage = Store;                                     \
    static constexpr bool kNullable = true;                    \
  };
VONTRA_FIELD_TYPE_TRAITS(FieldTypeInt8, FieldTypeNullableInt8, int8_t, int8_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeInt16, FieldTypeNullableInt16, int16_t, int16_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeInt32, FieldTypeNullableInt32, int32_t, int32_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeInt64, FieldTypeNullableInt64, int64_t, int64_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeUint8, FieldTypeNullableUint8, uint8_t, uint8_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeUint16, FieldTypeNullableUint16, uint16_t, uint16_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeUint32, FieldTypeNullableUint32, uint32_t, uint32_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeUint64, FieldTypeNullableUint64, uint64_t, uint64_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeFloat32, FieldTypeNullableFloat32, float, float)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeFloat64, FieldTypeNullableFloat64, double, double)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeString, FieldTypeNullableString, std::string, std::string)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeBool, FieldTypeNullableBool, bool, uint8_t)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeTime, FieldTypeNullableTime, Time, Time)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeJSON, FieldTypeNullableJSON, RawJSON, RawJSON)
VONTRA_FIELD_TYPE_TRAITS(FieldTypeEnum, FieldTypeNullableEnum, EnumItemIndex, EnumItemIndex)
#undef VONTRA_FIELD_TYPE_TRAITS

// The non-nullable field type of an element type (FieldTypeOf<double> == FieldTypeFloat64).
template <class E>
inline constexpr FieldType FieldTypeOf = FieldTypeInvalid;
template <>
inline constexpr FieldType FieldTypeOf<int8_t> = FieldTypeInt8;
template <>
inline constexpr FieldType FieldTypeOf<int16_t> = FieldTypeInt16;
template <>
inline constexpr FieldType FieldTypeOf<int32_t> = FieldTypeInt32;
template <>
inline constexpr FieldType FieldTypeOf<int64_t> = FieldTypeInt64;
template <>
inline constexpr FieldType FieldTypeOf<uint8_t> = FieldTypeUint8;
template <>
inline constexpr FieldType FieldTypeOf<uint16_t> = FieldTypeUint16;
template <>
inline constexpr FieldType FieldTypeOf<uint32_t> = FieldTypeUint32;
template <>
inline constexpr FieldType FieldTypeOf<uint64_t> = FieldTypeUint64;
template <>
inline constexpr FieldType FieldTypeOf<float> = FieldTypeFloat32;
template <>
inline constexpr FieldType FieldTypeOf<double> = FieldTypeFloat64;
template <>
inline constexpr FieldType FieldTypeOf<std::string> = FieldTypeString;
template <>
inline constexpr FieldType FieldTypeOf<bool> = FieldTypeBool;
template <>
inline constexpr FieldType FieldTypeOf<Time> = FieldTypeTime;
template <>
inline constexpr FieldType FieldTypeOf<RawJSON> = FieldTypeJSON;
template <>
inline constexpr FieldType FieldTypeOf<EnumItemIndex> = FieldTypeEnum;

// The 15 element types of the field types.
template <class E>
concept FieldElement = FieldTypeOf<E>
!= FieldTypeInvalid;

// What a vector of element type E stores per element.
template <FieldElement E>
using StorageOf = typename FieldTypeTraits<FieldTypeOf<E>>::Storage;

// Calls f(tag) with tag = a default-constructed E for the element type of a valid field type t
// (both twins give the same E). Use it to switch once per column: f is instantiated for all 15
// element types. Throws std::invalid_argument "unsupported FieldType" outside 1-30.
template <class F>
decltype(auto) VisitElementType(FieldType t, F&& f) {
  switch (t) {
    case FieldTypeInt8:
    case FieldTypeNullableInt8:
      return f(int8_t{});
    case FieldTypeInt16:
    case FieldTypeNullableInt16:
      return f(int16_t{});
    case FieldTypeInt32:
    case FieldTypeNullableInt32:
      return f(int32_t{});
    case FieldTypeInt64:
    case FieldTypeNullableInt64:
      return f(int64_t{});
    case FieldTypeUint8:
    case FieldTypeNullableUint8:
      return f(uint8_t{});
    case FieldTypeUint16:
    case FieldTypeNullableUint16:
      return f(uint16_t{});
    case FieldTypeUint32:
    case FieldTypeNullableUint32:
      return f(uint32_t{});
    case FieldTypeUint64:
    case FieldTypeNullableUint64:
      return f(uint64_t{});
    case FieldTypeFloat32:
    case FieldTypeNullableFloat32:
      return f(float{});
    case FieldTypeFloat64:
    case FieldTypeNullableFloat64:
      return f(double{});
    case FieldTypeString:
    case FieldTypeNullableString:
      return f(std::string{});
    case FieldTypeBool:
    case FieldTypeNullableBool:
      return f(bool{});
    case FieldTypeTime:
    case FieldTypeNullableTime:
      return f(Time{});
    case FieldTypeJSON:
    case FieldTypeNullableJSON:
      return f(RawJSON{});
    case FieldTypeEnum:
    case FieldTypeNullableEnum:
      return f(EnumItemIndex{});
    default:
      break;
  }
  throw std::invalid_argument("unsupported FieldType");
}

}  // namespace vontra::sdk::data
