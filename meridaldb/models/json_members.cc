/*
 * Fills a record's members from parsed JSON or from a map of texts. For each key of the input a
 * lookup finds the member, and the member's kind decides both which value is accepted and which
 * type its untyped target pointer is cast to. Errors are collected rather than ending the loop, so
 * one bad value does not keep the others from being filled, and the first error is what the caller
 * gets. Targets are written directly, so they keep whatever was filled even when an error is
 * returned.
 */
#include "meridaldb/models/json_members.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "meridaldb/models/text_fold.h"

namespace vontra::meridaldb::models {
namespace {

namespace errors = sdk::errors;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The member a key fills: an exact match wins over a match without regard to case.
const JsonMember* FindMember(std::string_view key, std::span<const JsonMember> members) {
  // The exact pass covers the whole list before the second begins. In a single pass, key "uri"
  // against members "URI" and "uri" would stop at the first one.
  for (const JsonMember& m : members) {
    if (m.key == key) return &m;
  }
  for (const JsonMember& m : members) {
    if (EqualFold(m.key, key)) return &m;
  }
  return nullptr;
}

// Names the kind a value has, for error texts; Expected names the kind a member wants.
const char* KindName(element_type type) {
  switch (type) {
    case element_type::ARRAY:
      return "an array";
    case element_type::OBJECT:
      return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "a number";
    case element_type::STRING:
      return "a string";
    case element_type::BOOL:
      return "a boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "a value";
}

const char* Expected(JsonMember::Kind kind) {
  switch (kind) {
    case JsonMember::Kind::Text:
      return "a string";
    case JsonMember::Kind::Boolean:
      return "a boolean";
    case JsonMember::Kind::Uint8:
      return "an integer from 0 to 255";
    case JsonMember::Kind::Count:
      return "a positive integer";
    case JsonMember::Kind::Any:
      return "a JSON value";
  }
  return "a value";
}

errors::Error WrongKind(const JsonMember& m, element value) {
  // Numbers are shown to help with settings such as "authKind"; strings never are, as they may be
  // secrets.
  if (value.is_number()) {
    return errors::Errorf("member \"{}\" must be {}, got the number {}", m.key, Expected(m.kind),
                          simdjson::minify(value));
  }
  return errors::Errorf("member \"{}\" must be {}, got {}", m.key, Expected(m.kind), KindName(value.type()));
}

// Expects a value that is not null: Assign deals with null first, so the default branch receives
// only numbers. A string is stored decoded and without quotes, while the rest is stored as compact
// JSON, so { "a": 1 } becomes {"a":1}.
JsonValue Capture(element value) {
  switch (value.type()) {
    case element_type::STRING:
      return {JsonKind::String, std::string(value.get_string().value())};
    case element_type::BOOL:
      return {JsonKind::Bool, simdjson::minify(value)};
    case element_type::OBJECT:
      return {JsonKind::Object, simdjson::minify(value)};
    case element_type::ARRAY:
      return {JsonKind::Array, simdjson::minify(value)};
    default:
      return {JsonKind::Number, simdjson::minify(value)};
  }
}

// The casts below are unchecked and rely on the kind matching the target's type, which the factory
// functions of JsonMember ensure. An empty error means success.
errors::Error Assign(const JsonMember& m, element value) {
  if (value.is_null()) {
    // Other kinds keep their earlier value on null, so a default set before decoding survives.
    if (m.kind == JsonMember::Kind::Any) static_cast<std::optional<JsonValue>*>(m.target)->reset();
    return {};
  }
  switch (m.kind) {
    case JsonMember::Kind::Text:
      if (!value.is_string()) return WrongKind(m, value);
      *static_cast<std::string*>(m.target) = std::string(value.get_string().value());
      return {};
    case JsonMember::Kind::Boolean:
      if (!value.is_bool()) return WrongKind(m, value);
      *static_cast<bool*>(m.target) = value.get_bool().value();
      return {};
    case JsonMember::Kind::Uint8: {
      // Only integer literals: 1.0 and 1e0 are floats in JSON's number grammar as read here.
      std::uint64_t n = 0;
      // simdjson reports an integer as UINT64 only when it is too large for a signed 64-bit one.
      // An ordinary 3 therefore takes the INT64 branch, and -1 fits neither and is refused.
      if (value.type() == element_type::UINT64) {
        n = value.get_uint64().value();
      } else if (value.type() == element_type::INT64 && value.get_int64().value() >= 0) {
        n = static_cast<std::uint64_t>(value.get_int64().value());
      } else {
        return WrongKind(m, value);
      }
      // Checked before narrowing, since 256 cast to eight bits would become 0.
      if (n > 255) return WrongKind(m, value);
      *static_cast<std::uint8_t*>(m.target) = static_cast<std::uint8_t>(n);
      return {};
    }
    case JsonMember::Kind::Count: {
      // An integer above the int64_t range arrives as UINT64 and is refused here along with
      // fractions, zero and negative numbers.
      if (value.type() != element_type::INT64 || value.get_int64().value() < 1) {
        return WrongKind(m, value);
      }
      *static_cast<std::int64_t*>(m.target) = value.get_int64().value();
      return {};
    }
    case JsonMember::Kind::Any:
      *static_cast<std::optional<JsonValue>*>(m.target) = Capture(value);
      return {};
  }
  return {};
}

}  // namespace

errors::Error DecodeJsonObject(std::string_view json, std::span<const JsonMember> members) {
  simdjson::dom::parser parser;
  // simdjson reads a little past the end of its input, so the text is copied into a padded buffer.
  // The elements used below refer to memory held by the parser, which must outlive them.
  simdjson::padded_string padded(json);
  auto parsed = parser.parse(padded);
  // Empty input gets its own message instead of the parser's.
  if (parsed.error() == simdjson::EMPTY) return errors::New("unexpected end of JSON input");
  if (parsed.error()) return errors::Errorf("invalid JSON: {}", simdjson::error_message(parsed.error()));
  element root = parsed.value();
  if (root.is_null()) return {};
  if (!root.is_object()) return errors::Errorf("expected a JSON object, got {}", KindName(root.type()));

  errors::Error first;
  simdjson::dom::object object = root.get_object().value();
  // Fields come in document order. When two keys match the same member, such as "uri" and later
  // "URI", the later value overwrites the earlier one.
  for (auto field : object) {
    const JsonMember* m = FindMember(field.key, members);
    if (m == nullptr) continue;
    errors::Error err = Assign(*m, field.value);
    if (err && !first) first = std::move(err);
  }
  return first;
}

errors::Error DecodeTextMap(const std::map<std::string, std::string>& entries, std::span<const JsonMember> members) {
  errors::Error first;
  // The map iterates in sorted key order, so that order, not the order of insertion, decides which
  // duplicate is written last and which error is first.
  for (const auto& [key, value] : entries) {
    const JsonMember* m = FindMember(key, members);
    if (m == nullptr) continue;
    if (m->kind == JsonMember::Kind::Text) {
      *static_cast<std::string*>(m->target) = value;
    } else if (m->kind == JsonMember::Kind::Any) {
      *static_cast<std::optional<JsonValue>*>(m->target) = JsonValue{JsonKind::String, value};
    } else if (!first) {
      // The message names the member and the kinds but leaves out the text, which may be a secret.
      first = errors::Errorf("member \"{}\" must be {}, got a string", m->key, Expected(m->kind));
    }
  }
  return first;
}

}  // namespace vontra::meridaldb::models
