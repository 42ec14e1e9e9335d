// Converters: how one cell of a result set becomes one element of a frame field, one converter per
// kind of column. The typed conversions in `cell` are what the framer runs down whole columns; the
// FieldConverter objects wrap the same conversions for one boxed value at a time (getValue).
// Everything here is immutable or a pure function; any thread may use it.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "meridaldb/plugin/big_number.h"
#include "meridaldb/plugin/value_json.h"
#include "sdk/data/field_type.h"
#include "sdk/data/value.h"
#include "sdk/errors/error.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// What getValue hands a converter for one cell: nothing, a text, a number, a boolean or the cell's
// value message, by the column's kind.
using ConverterInput =
    std::variant<std::monostate, std::string_view, int64_t, uint64_t, uint32_t, float, double, bool,
                 const stargate::Value*>;

// A converter's answer: the element for the field (null for none) and, when the cell could not be
// taken as it is, why (the frame shows it as a warning notice).
struct Converted {
  sdk::data::Value value;
  sdk::errors::Error error;
};

struct FieldConverter {
  // The field type the converter's values fit; informational only.
  sdk::data::FieldType OutputFieldType = sdk::data::FieldTypeInvalid;
  // Throws std::invalid_argument when handed an input of another kind than it takes (getValue
  // never does).
  std::function<Converted(const ConverterInput&)> Converter;
};

// Any input: null for none, texts unchanged, a value message as its one-line text form, other
// inputs in their plain text form.
extern const FieldConverter textConverter;
extern const FieldConverter doubleConverter;    // double
extern const FieldConverter integerConverter;   // int64_t
extern const FieldConverter booleanConverter;   // bool
extern const FieldConverter decimalConverter;   // value message: the decimal as a 64-bit float
extern const FieldConverter floatConverter;     // float: rounded to two decimal places
extern const FieldConverter bigintConverter;    // value message: its int, else null
extern const FieldConverter smallintConverter;  // value message: its int, else 0
extern const FieldConverter varintConverter;    // value message: its varint as uint64, else 0
extern const FieldConverter unsignedConverter;  // uint64_t
extern const FieldConverter timestampConverter;  // int64_t milliseconds since 1970-01-01T00:00:00Z
extern const FieldConverter dateConverter;      // uint32_t days, 1970-01-01 being 2^31
extern const FieldConverter inetConverter;      // value message: "[127 0 0 1]"
extern const FieldConverter uuidConverter;      // value message: the canonical text
extern const FieldConverter asciiConverter;     // value message: its string
// Value message: the JSON text of a list, set or tuple of `type`.
FieldConverter collectionConverter(const stargate::TypeSpec& type);
// Value message: the JSON object of a map of `type`.
FieldConverter mapConverter(const stargate::TypeSpec& type);

// The time of a millisecond count (`convertIntToTimestamp`); nothing when it lies beyond what a
// time holds (about 1677-09-21 to 2262-04-11).
std::optional<sdk::data::Time> convertIntToTimestamp(int64_t millis);

namespace cell {

using stargate::Value;
using sdk::errors::Error;

// Each conversion reads one cell, stores the field's element in `out` and returns false for a null
// element; it sets `err` when the cell leaves a notice. Only texts and failures allocate.

// The source text of a text-like cell, or null; the caller copies (or moves) it into the field.
// ASCII: null for anything but a string. TEXT, VARCHAR: null stands for the empty text.
inline const std::string* AsciiSource(const Value& v) {
  return v.inner_case() == Value::kString ? &v.string() : nullptr;
}
inline const std::string* TextSource(const Value& v) {
  return v.inner_case() == Value::kString ? &v.string() : nullptr;
}
// BLOB: the bytes taken as text, or null with "not a blob".
const std::string* BlobSource(const Value& v, Error& err);

// CUSTOM, user-defined and untyped columns: the value message's one-line text form.
inline bool ProtoText(const Value& v, std::string& out, Error&) {
  out = v.ShortDebugString();
  return true;
}
inline bool Boolean(const Value& v, uint8_t& out, Error&) {
  out = v.inner_case() == Value::kBoolean && v.boolean() ? 1 : 0;
  return true;
}
inline bool Int(const Value& v, int64_t& out, Error&) {
  out = v.inner_case() == Value::kInt ? v.int_() : 0;
  return true;
}
bool Bigint(const Value& v, int64_t& out, Error& err);
bool Smallint(const Value& v, int64_t& out, Error& err);
bool Varint(const Value& v, uint64_t& out, Error& err);
bool Decimal(const Value& v, double& out, Error& err);
inline bool Double(const Value& v, double& out, Error&) {
  out = v.inner_case() == Value::kDouble ? v.double_() : 0;
  return true;
}
// Two decimal places, halves away from zero.
inline double RoundFloat(float f) { return std::round(static_cast<double>(f) * 100) / 100; }
inline bool Float(const Value& v, double& out, Error&) {
  out = RoundFloat(v.inner_case() == Value::kFloat ? v.float_() : 0.0f);
  return true;
}
bool TimestampMillis(int64_t millis, sdk::data::Time& out, Error& err);
inline bool Timestamp(const Value& v, sdk::data::Time& out, Error& err) {
  return TimestampMillis(v.inner_case() == Value::kInt ? v.int_() : 0, out, err);
}
bool DateDays(uint32_t days, sdk::data::Time& out, Error& err);
inline bool Date(const Value& v, sdk::data::Time& out, Error& err) {
  return DateDays(v.inner_case() == Value::kDate ? v.date() : 0, out, err);
}
inline bool TimeOfDay(const Value& v, uint64_t& out, Error&) {
  out = v.inner_case() == Value::kTime ? v.time() : 0;
  return true;
}
bool Uuid(const Value& v, std::string& out, Error&);
bool Inet(const Value& v, std::string& out, Error&);
bool Collection(const Value& v, const stargate::TypeSpec& type, std::string& out, Error& err);
bool Map(const Value& v, const stargate::TypeSpec& type, std::string& out, Error& err);

}  // namespace cell

}  // namespace vontra::meridaldb::plugin
