/*
 * Converts a gateway value and its CQL type into a tree of PlainValue nodes, then writes that tree
 * as JSON or as plain text. translateType recurses through the container types and leaves scalars
 * to translateBasicType; the first value that does not fit its type fails the whole conversion
 * before any text is written. CollectionJSON writes the tree as it stands, while MapJSON turns the
 * keys into plain text first, as JSON names must be strings. A map node keeps its pairs flat in
 * `items`, each key followed by its value.
 */
#include "meridaldb/plugin/value_json.h"

#include <algorithm>
#include <map>

#include "meridaldb/plugin/big_number.h"
#include "meridaldb/plugin/duration_text.h"
#include "meridaldb/plugin/well_known_binary.h"
#include "sdk/config/pem.h"
#include "sdk/data/json_text.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;
using stargate::TypeSpec;
using stargate::Value;
using Kind = PlainValue::Kind;

namespace {

// Built once, on first use, which the language makes thread-safe; callers may keep the reference
// until static destruction.
const errors::Error& UnsupportedType() {
  static const errors::Error err = errors::New("unsupported type");
  return err;
}

// Write gives this for a map at any depth. MapJSON avoids it for the outermost map only, by
// writing those pairs itself, so a map inside a map still fails.
const errors::Error& NestedMap() {
  static const errors::Error err =
      errors::New("unsupported type: a map can only be written as the cell of a map column");
  return err;
}

PlainValue Make(Kind kind) {
  PlainValue v;
  v.kind = kind;
  return v;
}

PlainValue MakeText(Kind kind, std::string text) {
  PlainValue v;
  v.kind = kind;
  v.text = std::move(text);
  return v;
}

// A value that holds no collection becomes AbsentList, written as null in JSON, while a collection
// without elements becomes an empty List, written as []. A null element keeps its place as a Null
// node.
errors::Result<PlainValue> TranslateElements(const Value& value, const TypeSpec& element_type) {
  if (value.inner_case() != Value::kCollection) return Make(Kind::AbsentList);
  PlainValue list = Make(Kind::List);
  list.items.reserve(static_cast<size_t>(value.collection().elements_size()));
  for (const Value& e : value.collection().elements()) {
    auto t = translateType(e, element_type);
    if (!t.ok()) return t.error();
    list.items.push_back(std::move(*t));
  }
  return list;
}

// Writes a plain value; `error` keeps the first value that cannot be written.
void Write(sdk::data::JSONBuilder& w, const PlainValue& v, errors::Error& error) {
  // After a failure the remaining siblings are skipped, but the enclosing arrays and objects still
  // close; Finish then discards the text.
  if (error) return;
  switch (v.kind) {
    case Kind::Bytes:
      w.String(sdk::config::Base64Encode(v.text));
      break;
    case Kind::Text:
    case Kind::Decimal:
    case Kind::Uuid:
    case Kind::Inet:
      w.String(v.text);
      break;
    case Kind::Int:
      w.Int(v.i);
      break;
    case Kind::BigInt:
      // The digits go out unquoted, as a JSON number of any length, whereas a decimal is written
      // as a string above.
      w.RawValue(v.text);
      break;
    case Kind::Uint:
      w.Uint(v.u);
      break;
    case Kind::Bool:
      w.Bool(v.b);
      break;
    case Kind::Float32:
      // Stays a float up to the writer: widened to double first, 0.1f would become
      // 0.10000000149011612.
      w.Float32(v.f);
      break;
    case Kind::Float64:
      w.Float64(v.d);
      break;
    case Kind::AbsentList:
    case Kind::Null:
      w.Null();
      break;
    case Kind::List:
      w.BeginArray();
      for (const PlainValue& item : v.items) Write(w, item, error);
      w.EndArray();
      break;
    case Kind::Object:
      w.BeginObject();
      for (const auto& [name, field] : v.fields) {
        w.Key(name);
        Write(w, field, error);
      }
      w.EndObject();
      break;
    case Kind::Map:
      error = NestedMap();
      break;
  }
  // The writer's own error counts only when no value has failed before it.
  if (!error && w.error()) error = w.error();
}

errors::Result<std::string> Finish(std::string out, const errors::Error& error) {
  if (error) return error;
  return out;
}

}  // namespace

const errors::Error& ErrWrongMember(TypeSpec::Basic type) {
  // The table is never freed, so the references handed out stay valid even while the process
  // exits. Types listed together share one error.
  static const auto* const kErrors = [] {
    auto* e = new std::map<TypeSpec::Basic, errors::Error>;
    const auto add = [e](std::initializer_list<TypeSpec::Basic> types, const char* text) {
      const errors::Error err = errors::New(text);
      for (TypeSpec::Basic t : types) e->emplace(t, err);
    };
    add({TypeSpec::CUSTOM, TypeSpec::BLOB}, "not a blob");
    add({TypeSpec::ASCII, TypeSpec::TEXT, TypeSpec::VARCHAR}, "not a string");
    add({TypeSpec::BIGINT}, "not a bigint");
    add({TypeSpec::BOOLEAN}, "not a boolean");
    add({TypeSpec::COUNTER, TypeSpec::INT}, "not an int");
    add({TypeSpec::SMALLINT}, "not a smallint");
    add({TypeSpec::TINYINT}, "not a tinyint");
    add({TypeSpec::TIMESTAMP}, "not a timestamp");
    add({TypeSpec::DECIMAL}, "not a decimal");
    add({TypeSpec::DOUBLE}, "not a double");
    add({TypeSpec::FLOAT}, "not a float");
    add({TypeSpec::UUID, TypeSpec::TIMEUUID}, "not a uuid");
    add({TypeSpec::VARINT}, "not a varint");
    add({TypeSpec::INET}, "not an inet");
    add({TypeSpec::DATE}, "not a date");
    add({TypeSpec::TIME}, "not a time");
    add({TypeSpec::DURATION}, "not a duration");
    add({TypeSpec::LINESTRING}, "not a linestring");
    add({TypeSpec::POINT}, "not a point");
    add({TypeSpec::POLYGON}, "not a polygon");
    return e;
  }();
  // A type missing from the table has no expected member to name, so it counts as unsupported.
  auto it = kErrors->find(type);
  return it == kErrors->end() ? UnsupportedType() : it->second;
}

errors::Result<PlainValue> translateType(const Value& value, const TypeSpec& type) {
  // Nulls are settled here, before the member checks below could take them for a wrong member.
  // Without a type even a null is unsupported.
  if (type.spec_case() != TypeSpec::SPEC_NOT_SET && IsCqlNull(value)) return Make(Kind::Null);
  switch (type.spec_case()) {
    case TypeSpec::kBasic:
      return translateBasicType(value, type.basic());
    case TypeSpec::kList:
      return TranslateElements(value, type.list().element());
    case TypeSpec::kSet:
      return TranslateElements(value, type.set().element());
    case TypeSpec::kTuple: {
      // The type decides the length: for two types, three elements give a list of the first two,
      // and one element gives AbsentList. Reading collection() from a value that holds another
      // member is harmless in protobuf; it yields an empty message.
      const auto& types = type.tuple().elements();
      const int k = types.size();
      // A value without elements has none: the tuple is absent unless it has no types either.
      if (value.collection().elements_size() < k) return Make(Kind::AbsentList);
      PlainValue list = Make(Kind::List);
      list.items.reserve(static_cast<size_t>(k));
      for (int i = 0; i < k; ++i) {
        auto t = translateType(value.collection().elements(i), types[i]);
        if (!t.ok()) return t.error();
        list.items.push_back(std::move(*t));
      }
      return list;
    }
    case TypeSpec::kMap: {
      PlainValue map = Make(Kind::Map);
      // Unlike a list, a value without a collection gives an empty map here, not an absent one, so
      // MapJSON writes {}.
      if (value.inner_case() != Value::kCollection) return map;
      const auto& elements = value.collection().elements();
      // Keys and values alternate; an odd last element has no partner and is ignored, so 5
      // elements make 2 pairs.
      const int pairs = elements.size() / 2;
      map.items.reserve(static_cast<size_t>(pairs) * 2);
      for (int p = 0; p < pairs; ++p) {
        auto key = translateType(elements[2 * p], type.map().key());
        if (!key.ok()) return key.error();
        auto val = translateType(elements[2 * p + 1], type.map().value());
        if (!val.ok()) return val.error();
        map.items.push_back(std::move(*key));
        map.items.push_back(std::move(*val));
      }
      return map;
    }
    case TypeSpec::kUdt: {
      PlainValue obj = Make(Kind::Object);
      if (value.inner_case() != Value::kUdt) return obj;
      // Sorted by name: the order in which the object is written, and a fixed order in which the
      // first failing field is found.
      std::vector<std::pair<const std::string*, const Value*>> fields;
      // Protobuf maps iterate in no defined order. The pointers refer into `value`, which stays
      // unchanged while they are in use.
      fields.reserve(value.udt().fields().size());
      for (const auto& [name, v] : value.udt().fields()) fields.emplace_back(&name, &v);
      std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      const auto& types = type.udt().fields();
      for (const auto& [name, v] : fields) {
        // A field that the type does not know fails the object; a field of the type that the value
        // lacks is simply left out.
        auto ft = types.find(*name);
        if (ft == types.end()) return UnsupportedType();
        auto t = translateType(*v, ft->second);
        if (!t.ok()) return t.error();
        obj.fields.emplace_back(*name, std::move(*t));
      }
      return obj;
    }
    case TypeSpec::SPEC_NOT_SET:
      break;
  }
  return UnsupportedType();
}

// Each case checks which member is set before reading it, because protobuf returns a default for
// an unset one: a string in an int column would otherwise read as 0.
errors::Result<PlainValue> translateBasicType(const Value& value, TypeSpec::Basic type) {
  const auto inner = value.inner_case();
  switch (type) {
    case TypeSpec::CUSTOM:
    case TypeSpec::BLOB:
      if (inner != Value::kBytes) return ErrWrongMember(type);
      return MakeText(Kind::Bytes, value.bytes());
    case TypeSpec::ASCII:
    case TypeSpec::TEXT:
    case TypeSpec::VARCHAR:
      if (inner != Value::kString) return ErrWrongMember(type);
      return MakeText(Kind::Text, value.string());
    case TypeSpec::BIGINT:
    case TypeSpec::COUNTER:
    case TypeSpec::INT:
    case TypeSpec::SMALLINT:
    case TypeSpec::TINYINT:
    // These six types share the gateway's int member; a timestamp stays the plain number, with no
    // date made of it.
    case TypeSpec::TIMESTAMP: {
      if (inner != Value::kInt) return ErrWrongMember(type);
      PlainValue v = Make(Kind::Int);
      v.i = value.int_();
      return v;
    }
    case TypeSpec::BOOLEAN: {
      if (inner != Value::kBoolean) return ErrWrongMember(type);
      PlainValue v = Make(Kind::Bool);
      v.b = value.boolean();
      return v;
    }
    case TypeSpec::DECIMAL: {
      if (inner != Value::kDecimal) return ErrWrongMember(type);
      // The scale is a signed number in an unsigned field: -3 arrives as 4294967293.
      auto text = DecimalText(value.decimal().value(), DecimalScale(value.decimal().scale()));
      if (!text.ok()) return text.error();
      return MakeText(Kind::Decimal, std::move(*text));
    }
    case TypeSpec::DOUBLE: {
      if (inner != Value::kDouble) return ErrWrongMember(type);
      PlainValue v = Make(Kind::Float64);
      v.d = value.double_();
      return v;
    }
    case TypeSpec::FLOAT: {
      if (inner != Value::kFloat) return ErrWrongMember(type);
      PlainValue v = Make(Kind::Float32);
      v.f = value.float_();
      return v;
    }
    case TypeSpec::UUID:
    case TypeSpec::TIMEUUID: {
      if (inner != Value::kUuid) return ErrWrongMember(type);
      const std::string& b = value.uuid().value();
      // UuidText does not check the length itself, so it must be checked here.
      if (b.size() != 16) return errors::Errorf("invalid UUID (got {} bytes)", b.size());
      return MakeText(Kind::Uuid, UuidText(b));
    }
    case TypeSpec::VARINT: {
      // Written as the exact integer, whatever its size or sign.
      if (inner != Value::kVarint) return ErrWrongMember(type);
      auto text = BigIntegerText(value.varint().value());
      if (!text.ok()) return text.error();
      return MakeText(Kind::BigInt, std::move(*text));
    }
    case TypeSpec::INET: {
      if (inner != Value::kInet) return ErrWrongMember(type);
      auto text = InetText(value.inet().value());
      if (!text.ok()) return text.error();
      return MakeText(Kind::Inet, std::move(*text));
    }
    case TypeSpec::DATE: {
      if (inner != Value::kDate) return ErrWrongMember(type);
      PlainValue v = Make(Kind::Uint);
      v.u = value.date();
      return v;
    }
    case TypeSpec::TIME: {
      if (inner != Value::kTime) return ErrWrongMember(type);
      PlainValue v = Make(Kind::Uint);
      v.u = value.time();
      return v;
    }
    case TypeSpec::DURATION: {
      if (inner != Value::kDuration) return ErrWrongMember(type);
      auto text = DurationText(value.duration());
      if (!text.ok()) return text.error();
      return MakeText(Kind::Text, std::move(*text));
    }
    case TypeSpec::LINESTRING:
    case TypeSpec::POINT:
    case TypeSpec::POLYGON: {
      if (inner != Value::kBytes) return ErrWrongMember(type);
      // Geometries arrive in the bytes member like a blob, but become Text, so they are not
      // written as Base64.
      auto text = GeometryText(value.bytes(), type);
      if (!text.ok()) return text.error();
      return MakeText(Kind::Text, std::move(*text));
    }
    default:
      break;
  }
  return UnsupportedType();
}

// A map type passes the conversion but fails in Write unless its value is null; map columns belong
// to MapJSON.
errors::Result<std::string> CollectionJSON(const Value& value, const TypeSpec& type) {
  auto t = translateType(value, type);
  if (!t.ok()) return t.error();
  std::string out;
  sdk::data::JSONBuilder w(out, sdk::data::kHTMLSafeEscape);
  errors::Error error;
  Write(w, *t, error);
  return Finish(std::move(out), error);
}

errors::Result<std::string> MapJSON(const Value& value, const TypeSpec& type) {
  auto t = translateType(value, type);
  if (!t.ok()) return t.error();
  // Sorts the names by their bytes, so the integer keys 9 and 10 come out as "10", "9". The values
  // are pointers into `t`, whose items must not change until they are written.
  std::map<std::string, const PlainValue*> members;
  // A null map has kind Null, adds no members and is written as {}.
  if (t->kind == Kind::Map) {
    for (size_t p = 0; p + 1 < t->items.size(); p += 2) {
      std::string key;
      AppendPlainText(key, t->items[p]);
      // When two keys have the same text, the later pair wins.
      members.insert_or_assign(std::move(key), &t->items[p + 1]);
    }
  }
  std::string out;
  sdk::data::JSONBuilder w(out, sdk::data::kHTMLSafeEscape);
  errors::Error error;
  w.BeginObject();
  for (const auto& [key, v] : members) {
    w.Key(key);
    Write(w, *v, error);
  }
  w.EndObject();
  return Finish(std::move(out), error);
}

// Nothing is quoted or escaped, so the text is for keys and display and cannot be parsed back
// reliably. Maps are accepted at any depth, unlike in Write.
void AppendPlainText(std::string& out, const PlainValue& v) {
  switch (v.kind) {
    case Kind::Bytes:
      out += BracketedBytes(v.text);
      break;
    case Kind::Text:
    case Kind::BigInt:
    case Kind::Decimal:
    case Kind::Uuid:
    case Kind::Inet:
      out += v.text;
      break;
    case Kind::Null:
      out += "null";
      break;
    case Kind::Int:
      sdk::data::AppendInt64(out, v.i);
      break;
    case Kind::Uint:
      sdk::data::AppendUint64(out, v.u);
      break;
    case Kind::Bool:
      out += v.b ? "true" : "false";
      break;
    case Kind::Float32:
      sdk::data::AppendConfFloat32(out, v.f);
      break;
    case Kind::Float64:
      sdk::data::AppendGFloat64(out, v.d);
      break;
    case Kind::AbsentList:
      // Same text as an empty list, although JSON tells the two apart.
      out += "[]";
      break;
    case Kind::List:
      out.push_back('[');
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k > 0) out.push_back(' ');
        AppendPlainText(out, v.items[k]);
      }
      out.push_back(']');
      break;
    case Kind::Object:
    case Kind::Map: {
      std::map<std::string, std::string> entries;
      if (v.kind == Kind::Object) {
        // The names come from a protobuf map and are distinct, so each entry starts out empty; a
        // repeated name would have its texts run together.
        for (const auto& [name, field] : v.fields) AppendPlainText(entries[name], field);
      } else {
        for (size_t p = 0; p + 1 < v.items.size(); p += 2) {
          std::string key;
          AppendPlainText(key, v.items[p]);
          std::string text;
          AppendPlainText(text, v.items[p + 1]);
          entries.insert_or_assign(std::move(key), std::move(text));
        }
      }
      // Entries come in key order, as in map[a:1 b:2].
      out += "map[";
      bool first = true;
      for (const auto& [key, text] : entries) {
        if (!first) out.push_back(' ');
        first = false;
        out += key;
        out.push_back(':');
        out += text;
      }
      out.push_back(']');
      break;
    }
  }
}

std::string UuidText(std::string_view b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens,
    // the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    // Made unsigned first: where char is signed, a byte from 0x80 up would give a negative index
    // into kHex.
    const auto c = static_cast<uint8_t>(b[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string BracketedBytes(std::string_view bytes) {
  std::string out;
  // An upper bound: at most three digits and a space for each byte, plus the brackets. The bytes
  // 01 ff become [1 255].
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    sdk::data::AppendUint64(out, static_cast<uint8_t>(bytes[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace vontra::meridaldb::plugin

namespace vontra::meridaldb::plugin {

// Four bytes give a dotted quad, sixteen the compressed IPv6 form; any other length is an error.
// For example, the groups 1 0 0 2 0 0 0 3 become 1:0:0:2::3.
errors::Result<std::string> InetText(std::string_view b) {
  std::string out;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  const auto dotted = [&](size_t from) {
    for (size_t i = from; i < from + 4; ++i) {
      if (i > from) out.push_back('.');
      sdk::data::AppendUint64(out, byte(i));
    }
  };
  if (b.size() == 4) {
    dotted(0);
    return out;
  }
  if (b.size() != 16) return errors::Errorf("invalid inet address (got {} bytes)", b.size());
  uint16_t groups[8];
  for (size_t g = 0; g < 8; ++g) groups[g] = static_cast<uint16_t>(byte(2 * g) << 8 | byte(2 * g + 1));
  // IPv4-mapped addresses keep the dotted quad in their last 32 bits.
  const bool mapped = std::all_of(groups, groups + 5, [](uint16_t g) { return g == 0; }) && groups[5] == 0xFFFF;
  const size_t hex_groups = mapped ? 6 : 8;
  // The longest run of two or more zero groups is written "::"; the first of equal runs wins.
  size_t best = hex_groups, best_len = 1;
  for (size_t g = 0; g < hex_groups;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    size_t end = g;
    while (end < hex_groups && groups[end] == 0) ++end;
    if (end - g > best_len) {
      best = g;
      best_len = end - g;
    }
    g = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t g = 0; g < hex_groups; ++g) {
    if (g == best) {
      out += "::";
      // Skips the run; the loop's own increment takes the last step.
      g += best_len - 1;
      continue;
    }
    // No colon straight after the run, as "::" already ends with one.
    if (g > 0 && g != best + best_len) out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (groups[g] >> shift) & 0xF;
      // Drops leading zeros but keeps the last digit, so 0x0db8 gives db8 and a zero group gives
      // 0.
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out.push_back(kHex[digit]);
    }
  }
  if (mapped) {
    // Group 5 is ffff here, so the zero run ends before it and a colon must part it from the quad,
    // which is bytes 12 to 15.
    if (best + best_len != hex_groups) out.push_back(':');
    dotted(12);
  }
  return out;
}

}  // namespace vontra::meridaldb::plugin
