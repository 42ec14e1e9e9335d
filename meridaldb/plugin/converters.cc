/*
 * Converts one result cell at a time into the element its frame field holds. Apart from ProtoText,
 * the cell functions first check with Holds that the cell carries the member its column type calls
 * for, then convert the payload directly or through a text helper whose result goes through Keep.
 * On failure they return false with err set and leave out untouched, so a caller may read out only
 * after true.
 */
#include "meridaldb/plugin/converters.h"

#include <charconv>
#include <cmath>

#include "meridaldb/plugin/big_number.h"
#include "meridaldb/plugin/duration_text.h"
#include "meridaldb/plugin/value_json.h"
#include "meridaldb/plugin/well_known_binary.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;
namespace data = sdk::data;

namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kNanosPerDay = 86'400'000'000'000;
// The day number of 1970-01-01 in a DATE cell.
constexpr int64_t kDateEpoch = int64_t{1} << 31;

// Stores `text` when it holds, else takes its error.
bool Keep(errors::Result<std::string> text, std::string& out, errors::Error& err) {
  if (!text.ok()) {
    err = text.error();
    return false;
  }
  out = std::move(*text);
  return true;
}

}  // namespace

std::optional<data::Time> convertIntToTimestamp(int64_t millis) {
  int64_t nanos = 0;
  // The builtin reports overflow instead of running into undefined signed arithmetic:
  // 9223372036854 ms still fits 64-bit nanoseconds, 9223372036855 ms does not and gives nothing.
  if (__builtin_mul_overflow(millis, kNanosPerMilli, &nanos)) return std::nullopt;
  return data::Time::FromUnixNano(nanos);
}

double ExactFloat(float f) {
  // Infinities and NaN have no decimal digits to carry over, so they are widened directly.
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[32];
  // Without a precision, to_chars writes the shortest text that reads back as f, and 32 characters
  // hold it with room to spare. 0.1f becomes "0.1" and then the double 0.1, where a plain cast
  // would give 0.10000000149011612.
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, written.ptr, d);
  return d;
}

namespace cell {

// Any member is accepted here, so there is no wrong notice to pass and no failure.
bool ProtoText(const Value& v, std::string& out) {
  out = v.ShortDebugString();
  return true;
}

bool Boolean(const Value& v, uint8_t& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kBoolean, wrong, err)) return false;
  out = v.boolean() ? 1 : 0;
  return true;
}

bool Int(const Value& v, int64_t& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kInt, wrong, err)) return false;
  out = v.int_();
  return true;
}

bool Varint(const Value& v, uint64_t& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kVarint, wrong, err)) return false;
  if (auto u = BigIntegerToUint64(v.varint().value())) {
    out = *u;
    return true;
  }
  // The cell becomes a null element; the notice names the number or, when its text cannot be made
  // either, the reason for that.
  auto text = BigIntegerText(v.varint().value());
  err = text.ok() ? errors::Errorf("varint {} does not fit an unsigned 64-bit number", *text)
                  : errors::Errorf("varint does not fit an unsigned 64-bit number: {}", text.error());
  return false;
}

bool Decimal(const Value& v, double& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kDecimal, wrong, err)) return false;
  auto f = DecimalToFloat64(v.decimal().value(), DecimalScale(v.decimal().scale()));
  if (!f.ok()) {
    err = f.error();
    return false;
  }
  out = *f;
  return true;
}

bool Double(const Value& v, double& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kDouble, wrong, err)) return false;
  out = v.double_();
  return true;
}

bool Float(const Value& v, double& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kFloat, wrong, err)) return false;
  out = ExactFloat(v.float_());
  return true;
}

bool Timestamp(const Value& v, data::Time& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kInt, wrong, err)) return false;
  if (auto t = convertIntToTimestamp(v.int_())) {
    out = *t;
    return true;
  }
  err = errors::Errorf("timestamp of {} ms since 1970-01-01 is outside the range of a time", v.int_());
  return false;
}

bool Date(const Value& v, data::Time& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kDate, wrong, err)) return false;
  // Widening before the subtraction lets days before the epoch go negative: a cell of 2147483647
  // gives -1, which is 1969-12-31.
  const int64_t day = static_cast<int64_t>(v.date()) - kDateEpoch;
  int64_t nanos = 0;
  // 106751 days either side of the epoch fit 64-bit nanoseconds; day 106752 overflows and leaves a
  // notice.
  if (__builtin_mul_overflow(day, kNanosPerDay, &nanos)) {
    err = errors::Errorf("date of {} days from 1970-01-01 is outside the range of a time", day);
    return false;
  }
  out = data::Time::FromUnixNano(nanos);
  return true;
}

bool TimeOfDay(const Value& v, uint64_t& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kTime, wrong, err)) return false;
  out = v.time();
  return true;
}

bool Uuid(const Value& v, std::string& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kUuid, wrong, err)) return false;
  const std::string& b = v.uuid().value();
  // UuidText gets exactly 16 bytes; an empty value stops here with "got 0 bytes".
  if (b.size() != 16) {
    err = errors::Errorf("invalid UUID (got {} bytes)", b.size());
    return false;
  }
  out = UuidText(b);
  return true;
}

bool Inet(const Value& v, std::string& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kInet, wrong, err)) return false;
  return Keep(InetText(v.inet().value()), out, err);
}

bool Duration(const Value& v, std::string& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kDuration, wrong, err)) return false;
  return Keep(DurationText(v.duration()), out, err);
}

bool Geometry(const Value& v, TypeSpec::Basic type, std::string& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kBytes, wrong, err)) return false;
  return Keep(GeometryText(v.bytes(), type), out, err);
}

bool Collection(const Value& v, const TypeSpec& type, std::string& out, const Error& wrong, Error& err) {
  // User-defined values have a member of their own, while lists, sets and tuples share one, so the
  // column's type decides which is expected.
  if (!Holds(v, type.has_udt() ? Value::kUdt : Value::kCollection, wrong, err)) return false;
  return Keep(CollectionJSON(v, type), out, err);
}

bool Map(const Value& v, const TypeSpec& type, std::string& out, const Error& wrong, Error& err) {
  // Maps arrive in the same member as lists, so this check cannot tell them apart.
  if (!Holds(v, Value::kCollection, wrong, err)) return false;
  return Keep(MapJSON(v, type), out, err);
}

}  // namespace cell

}  // namespace vontra::meridaldb::plugin
