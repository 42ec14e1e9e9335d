// Builders of gateway values, types and result sets for the plugin's tests.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin::testing {

using stargate::TypeSpec;
using stargate::Value;

// Calling the mutable accessor is enough to select the member; the empty message it returns needs
// no content.
inline Value Null() {
  Value v;
  v.mutable_null();
  return v;
}
inline Value Unset() {
  Value v;
  v.mutable_unset();
  return v;
}
inline Value Int(int64_t i) {
  Value v;
  v.set_int_(i);
  return v;
}
inline Value Str(std::string s) {
  Value v;
  v.set_string(std::move(s));
  return v;
}
inline Value Bytes(std::string b) {
  Value v;
  v.set_bytes(std::move(b));
  return v;
}
inline Value Dbl(double d) {
  Value v;
  v.set_double_(d);
  return v;
}
inline Value Flt(float f) {
  Value v;
  v.set_float_(f);
  return v;
}
inline Value Bool(bool b) {
  Value v;
  v.set_boolean(b);
  return v;
}
inline Value Date(uint32_t d) {
  Value v;
  v.set_date(d);
  return v;
}
inline Value TimeOfDay(uint64_t t) {
  Value v;
  v.set_time(t);
  return v;
}
inline Value Uuid(std::string b) {
  Value v;
  v.mutable_uuid()->set_value(std::move(b));
  return v;
}
inline Value Inet(std::string b) {
  Value v;
  v.mutable_inet()->set_value(std::move(b));
  return v;
}
// Takes two's complement, high byte first: the single byte F1 is 241 - 256 = -15.
inline Value Varint(std::string b) {
  Value v;
  v.mutable_varint()->set_value(std::move(b));
  return v;
}
// The number is the unscaled integer divided by 10 to the power of `scale`: bytes 00 96 are 150,
// so scale 2 gives 1.50.
inline Value Decimal(uint32_t scale, std::string unscaled) {
  Value v;
  v.mutable_decimal()->set_scale(scale);
  v.mutable_decimal()->set_value(std::move(unscaled));
  return v;
}
inline Value Duration(int32_t months, int32_t days, int64_t nanos) {
  Value v;
  v.mutable_duration()->set_months(months);
  v.mutable_duration()->set_days(days);
  v.mutable_duration()->set_nanos(nanos);
  return v;
}
// Serves lists, sets, tuples and maps alike. A map is passed flat, keys and values in turn: {"a":
// 1} is Coll({Str("a"), Int(1)}). Elements of an initializer_list are const, so they are copied,
// not moved.
inline Value Coll(std::initializer_list<Value> elements) {
  Value v;
  auto* c = v.mutable_collection();
  for (const Value& e : elements) *c->add_elements() = e;
  return v;
}
// Fields go into a map by name, so a repeated name keeps the later value and the order given here
// is lost.
inline Value Udt(std::initializer_list<std::pair<std::string, Value>> fields) {
  Value v;
  auto* u = v.mutable_udt();
  for (const auto& [name, f] : fields) (*u->mutable_fields())[name] = f;
  return v;
}

// Well-known binary of 2-D geometries, in little-endian order or, with `big`, big-endian.
using Xy = std::pair<double, double>;
// The appending calls return the builder, so they chain in the order of the bytes. Nothing checks
// that a count matches what follows it, which lets tests write malformed geometries.
class Wkb {
 public:
  // The first byte tells the order of the numbers after it: 0 for big-endian, 1 for little-endian.
  explicit Wkb(bool big = false) : big_(big) { bytes_.push_back(big ? '\0' : '\1'); }
  Wkb& U32(uint32_t v) {
    // Shifts out one byte per turn, low byte first or, with `big_`, high byte first: 1 becomes 01
    // 00 00 00 or 00 00 00 01.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(v >> (8 * (big_ ? 3 - i : i))));
    return *this;
  }
  Wkb& F64(double d) {
    const auto v = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>(v >> (8 * (big_ ? 7 - i : i))));
    return *this;
  }
  // Writes the count and then 16 bytes a point, the layout shared by line strings and polygon
  // rings. A single point has no count, so WkbPoint does not use this.
  Wkb& Points(const std::vector<Xy>& points) {
    U32(static_cast<uint32_t>(points.size()));
    for (const auto& [x, y] : points) F64(x).F64(y);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  bool big_;
  std::string bytes_;
};
// bytes() refers into the temporary Wkb, so the return by value matters: the string is copied
// before the builder is destroyed.
inline std::string WkbPoint(double x, double y, bool big = false) { return Wkb(big).U32(1).F64(x).F64(y).bytes(); }
inline std::string WkbLine(const std::vector<Xy>& points, bool big = false) {
  return Wkb(big).U32(2).Points(points).bytes();
}
// Rings carry no byte order or type of their own, just a point count. Without rings the result is
// 9 bytes: order, type and a zero count.
inline std::string WkbPolygon(const std::vector<std::vector<Xy>>& rings, bool big = false) {
  Wkb w(big);
  w.U32(3).U32(static_cast<uint32_t>(rings.size()));
  for (const auto& ring : rings) w.Points(ring);
  return w.bytes();
}

inline TypeSpec Basic(TypeSpec::Basic b) {
  TypeSpec t;
  t.set_basic(b);
  return t;
}
inline TypeSpec ListOf(TypeSpec element) {
  TypeSpec t;
  *t.mutable_list()->mutable_element() = std::move(element);
  return t;
}
inline TypeSpec SetOf(TypeSpec element) {
  TypeSpec t;
  *t.mutable_set()->mutable_element() = std::move(element);
  return t;
}
inline TypeSpec MapOf(TypeSpec key, TypeSpec value) {
  TypeSpec t;
  *t.mutable_map()->mutable_key() = std::move(key);
  *t.mutable_map()->mutable_value() = std::move(value);
  return t;
}
inline TypeSpec TupleOf(std::initializer_list<TypeSpec> elements) {
  TypeSpec t;
  auto* tuple = t.mutable_tuple();
  for (const TypeSpec& e : elements) *tuple->add_elements() = e;
  return t;
}
inline TypeSpec UdtOf(std::initializer_list<std::pair<std::string, TypeSpec>> fields) {
  TypeSpec t;
  auto* udt = t.mutable_udt();
  for (const auto& [name, f] : fields) (*udt->mutable_fields())[name] = f;
  return t;
}

inline stargate::ColumnSpec Col(std::string name, TypeSpec type) {
  stargate::ColumnSpec c;
  c.set_name(std::move(name));
  *c.mutable_type() = std::move(type);
  return c;
}

// A response holding a result set with these columns and rows.
inline stargate::Response Result(std::vector<stargate::ColumnSpec> columns, std::vector<std::vector<Value>> rows) {
  stargate::Response r;
  auto* rs = r.mutable_result_set();
  for (auto& c : columns) *rs->add_columns() = std::move(c);
  // Rows are not checked against the columns, in width or in type.
  for (auto& row : rows) {
    auto* out = rs->add_rows();
    for (auto& v : row) *out->add_values() = std::move(v);
  }
  return r;
}

}  // namespace vontra::meridaldb::plugin::testing
