// The contents of collection cells (lists, sets, tuples, maps and user-defined values): translated
// from the gateway's values into plain values by their column type, and written as the JSON text
// that the cell shows. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// One translated value. Only the members of its kind are used.
struct PlainValue {
  enum class Kind : uint8_t {
    Bytes,       // text: the raw bytes; JSON: Base64
    Text,        // text
    Int,         // i
    BigInt,      // text: the exact decimal digits; JSON: a number
    Uint,        // u
    Bool,        // b
    Float32,     // f
    Float64,     // d
    Decimal,     // text: the decimal text; JSON: a string
    Uuid,        // text: the canonical form; JSON: a string
    Inet,        // text: the address in its standard form; JSON: a string
    Null,        // a CQL null inside a collection or user-defined value; JSON: null
    AbsentList,  // a list, set or tuple without elements to show; JSON: null
    List,        // items
    Map,         // items: key, value, key, value, ... in the order sent
    Object,      // fields: a user-defined value, sorted by field name
  };

  Kind kind = Kind::AbsentList;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  float f = 0;
  double d = 0;
  std::string text;
  std::vector<PlainValue> items;
  std::vector<std::pair<std::string, PlainValue>> fields;
};

// Translates `value` by `type`: lists and sets element by element, tuples by position, maps pair by
// pair, user-defined values field by field, basic values by translateBasicType; a CQL null of any
// type is a Null. The first error anywhere ends the translation ("unsupported type" for a missing
// or empty type).
sdk::errors::Result<PlainValue> translateType(const stargate::Value& value, const stargate::TypeSpec& type);

// One basic value: the member that the type accepts, or the type's error ("not a bigint", ...).
sdk::errors::Result<PlainValue> translateBasicType(const stargate::Value& value, stargate::TypeSpec_Basic type);

// The JSON text of a list, set, tuple or user-defined cell (an object with its fields in ascending
// name order). Maps cannot be written anywhere inside one, nor can NaN or infinite floats.
sdk::errors::Result<std::string> CollectionJSON(const stargate::Value& value, const stargate::TypeSpec& type);

// The JSON object of a map cell: the keys in their plain text form (the later of two pairs whose
// keys print alike wins), sorted; maps cannot be written inside its values.
sdk::errors::Result<std::string> MapJSON(const stargate::Value& value, const stargate::TypeSpec& type);

// The plain text form of a value, as map keys show it: texts unchanged, numbers in decimal,
// booleans as true or false, bytes as "[1 2 3]", addresses as 10.0.0.1 or 2001:db8::1, lists as
// "[a b]", maps and user-defined values as "map[k:v ...]", a null as null.
void AppendPlainText(std::string& out, const PlainValue& v);

// The error of a value that does not hold the member its basic type calls for ("not a blob", "not
// a bigint", ...), shared with the converters of basic columns; "unsupported type" for a number
// that is no basic type. One error each, made once.
const sdk::errors::Error& ErrWrongMember(stargate::TypeSpec_Basic type);

// Whether the value is a CQL null (the null or unset member).
inline bool IsCqlNull(const stargate::Value& v) {
  return v.inner_case() == stargate::Value::kNull || v.inner_case() == stargate::Value::kUnset;
}

// "01234567-89ab-cdef-0123-456789abcdef" for 16 bytes.
std::string UuidText(std::string_view bytes16);
// The bytes in decimal between brackets, separated by single spaces: "[127 0 0 1]".
std::string BracketedBytes(std::string_view bytes);
// The standard text of an address: the dotted quad of 4 bytes, the compressed form of RFC 5952 for
// 16 (::1, 2001:db8::1, ::ffff:192.0.2.1); any other length fails, naming it.
sdk::errors::Result<std::string> InetText(std::string_view bytes);

}  // namespace vontra::meridaldb::plugin
