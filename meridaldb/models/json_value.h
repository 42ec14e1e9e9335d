// JsonValue: one JSON value kept as it came (its kind and its text), for members that accept a
// value of any kind. A plain value; any thread may copy and read it.
#pragma once

#include <string>

namespace vontra::meridaldb::models {

enum class JsonKind { Bool, Number, String, Object, Array };

struct JsonValue {
  JsonKind kind = JsonKind::String;
  // A string's decoded text; the compact JSON text of every other kind.
  std::string text;

  bool operator==(const JsonValue&) const = default;
};

}  // namespace vontra::meridaldb::models
