// Decoding a JSON object, or a map of texts, into the members of a record: each key is matched to
// a member first exactly and then without regard to letter case, keys that match nothing are
// ignored, null leaves a member as it is, and a value of the wrong kind is an error. Used by the
// settings, query-model and token-response readers; stateless, any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "meridaldb/models/json_value.h"
#include "sdk/errors/error.h"

namespace vontra::meridaldb::models {

// One member of the record being filled.
struct JsonMember {
  enum class Kind {
    Text,     // a JSON string
    Boolean,  // true or false
    Uint8,    // an integer from 0 to 255
    Count,    // a positive integer, into an int64_t
    Any,      // any JSON value; null empties it
  };
  std::string_view key;
  Kind kind;
  void* target;  // std::string*, bool*, std::uint8_t*, std::int64_t* or std::optional<JsonValue>*

  static JsonMember Text(std::string_view key, std::string* target) { return {key, Kind::Text, target}; }
  static JsonMember Boolean(std::string_view key, bool* target) { return {key, Kind::Boolean, target}; }
  static JsonMember Uint8(std::string_view key, std::uint8_t* target) { return {key, Kind::Uint8, target}; }
  static JsonMember Count(std::string_view key, std::int64_t* target) { return {key, Kind::Count, target}; }
  static JsonMember Any(std::string_view key, std::optional<JsonValue>* target) { return {key, Kind::Any, target}; }
};

// Fills `members` from the JSON text `json`, which must be one object (or null, which fills
// nothing). Text that is not JSON fills nothing and fails. A member value of the wrong kind fails
// too, but the other members are still filled; the first such error is returned. Error texts never
// quote a string value of the input, so secrets can pass through here.
sdk::errors::Error DecodeJsonObject(std::string_view json, std::span<const JsonMember> members);

// Fills `members` from a map of texts by the same key rules, each entry as if it were a JSON
// string. An entry for a member that is not text fails; the others are still filled.
sdk::errors::Error DecodeTextMap(const std::map<std::string, std::string>& entries,
                                 std::span<const JsonMember> members);

}  // namespace vontra::meridaldb::models
