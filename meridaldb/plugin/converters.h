// Converters: how one cell of a result set becomes one element of a frame field, one typed
// conversion per kind of column. The column table (column.h) runs them down whole columns and, for
// getValue, on one cell. A CQL null never reaches them: it is a null element in every kind.
// Everything here is a pure function; any thread may use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "sdk/data/field_type.h"
#include "sdk/errors/error.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// The time of a millisecond count (`convertIntToTimestamp`); nothing when it lies beyond what a
// time holds (about 1677-09-21 to 2262-04-11).
std::optional<sdk::data::Time> convertIntToTimestamp(int64_t millis);

// The 64-bit float nearest to the shortest decimal text that reads back as `f` (0.0042f gives
// 0.0042, not 0.00419999985...): what the user stored, not the binary widening of it.
double ExactFloat(float f);

namespace cell {

using sdk::errors::Error;
using stargate::TypeSpec;
using stargate::Value;

// Each conversion reads one cell that is not a CQL null, stores the field's element in `out` and
// returns false for a null element; it sets `err` when the cell leaves a notice. `wrong` is the
// notice of a cell that holds another member than the column's type calls for. Conversions to
// text take a Value or a const Value: from a Value they move its text out, from a const one they
// copy it. Only texts and failures allocate.

// Whether the cell holds `member`; if not, `err` is the column's notice.
inline bool Holds(const Value& v, Value::InnerCase member, const Error& wrong, Error& err) {
  if (v.inner_case() == member) return true;
  err = wrong;
  return false;
}

template <class V>
auto& StringOf(V& v) {
  if constexpr (std::is_const_v<V>) {
    return v.string();
  } else {
    return *v.mutable_string();
  }
}
template <class V>
auto& BytesOf(V& v) {
  if constexpr (std::is_const_v<V>) {
    return v.bytes();
  } else {
    return *v.mutable_bytes();
  }
}
inline void Take(std::string& out, const std::string& source) { out.assign(source); }
inline void Take(std::string& out, std::string& source) { out.swap(source); }

// ASCII, TEXT, VARCHAR.
template <class V>
bool String(V& v, std::string& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kString, wrong, err)) return false;
  Take(out, StringOf(v));
  return true;
}
// BLOB: the bytes taken as text.
template <class V>
bool Blob(V& v, std::string& out, const Error& wrong, Error& err) {
  if (!Holds(v, Value::kBytes, wrong, err)) return false;
  Take(out, BytesOf(v));
  return true;
}
// CUSTOM and untyped columns: the value message's one-line text form.
bool ProtoText(const Value& v, std::string& out);
bool Boolean(const Value& v, uint8_t& out, const Error& wrong, Error& err);
// INT, BIGINT, COUNTER, SMALLINT, TINYINT.
bool Int(const Value& v, int64_t& out, const Error& wrong, Error& err);
bool Varint(const Value& v, uint64_t& out, const Error& wrong, Error& err);
bool Decimal(const Value& v, double& out, const Error& wrong, Error& err);
bool Double(const Value& v, double& out, const Error& wrong, Error& err);
bool Float(const Value& v, double& out, const Error& wrong, Error& err);
bool Timestamp(const Value& v, sdk::data::Time& out, const Error& wrong, Error& err);
// DATE: the day number, 1970-01-01 being 2^31.
bool Date(const Value& v, sdk::data::Time& out, const Error& wrong, Error& err);
bool TimeOfDay(const Value& v, uint64_t& out, const Error& wrong, Error& err);
// UUID, TIMEUUID: the canonical text of 16 bytes.
bool Uuid(const Value& v, std::string& out, const Error& wrong, Error& err);
// INET: the address's standard text.
bool Inet(const Value& v, std::string& out, const Error& wrong, Error& err);
// DURATION: the text a CQL shell prints.
bool Duration(const Value& v, std::string& out, const Error& wrong, Error& err);
// POINT, LINESTRING, POLYGON (`type`): the well-known text of the bytes' well-known binary.
bool Geometry(const Value& v, TypeSpec::Basic type, std::string& out, const Error& wrong, Error& err);
// Lists, sets, tuples and user-defined values: their JSON text; maps: their JSON object.
bool Collection(const Value& v, const TypeSpec& type, std::string& out, const Error& wrong, Error& err);
bool Map(const Value& v, const TypeSpec& type, std::string& out, const Error& wrong, Error& err);

}  // namespace cell

}  // namespace vontra::meridaldb::plugin
