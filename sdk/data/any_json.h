// AnyJSON: an arbitrary JSON value held as a small tree (null, boolean, number, string, array,
// object with members sorted by key), for the members of meta and config records whose type is
// "any JSON value". Numbers are 64-bit floats, as a generic JSON reader gives them. Written back
// through JSONBuilder, so strings and keys take the writer's escaping. A plain value type.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "sdk/data/json_text.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

class AnyJSON {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<AnyJSON>;
  using Object = std::map<std::string, AnyJSON>;

  AnyJSON() = default;                                                     // null
  AnyJSON(std::nullptr_t) {}                                               // NOLINT
  AnyJSON(bool b) : kind_(Kind::kBool), bool_(b) {}                        // NOLINT
  AnyJSON(double n) : kind_(Kind::kNumber), number_(n) {}                  // NOLINT
  AnyJSON(int n) : kind_(Kind::kNumber), number_(n) {}                     // NOLINT
  AnyJSON(const char* s) : kind_(Kind::kString), string_(s) {}             // NOLINT
  AnyJSON(std::string s) : kind_(Kind::kString), string_(std::move(s)) {}  // NOLINT
  AnyJSON(Array a) : kind_(Kind::kArray), array_(std::move(a)) {}          // NOLINT
  AnyJSON(Object o) : kind_(Kind::kObject), object_(std::move(o)) {}       // NOLINT

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool AsBool() const { return bool_; }
  double AsNumber() const { return number_; }
  const std::string& AsString() const { return string_; }
  const Array& AsArray() const { return array_; }
  Array& AsArray() { return array_; }
  const Object& AsObject() const { return object_; }
  Object& AsObject() { return object_; }

  // Writes the value; a NaN or infinite number records the writer's "unsupported value" error.
  void WriteJSON(JSONBuilder& w) const;
  // Compact JSON in the given style.
  errors::Result<std::string> ToJSON(const JSONStyle& style = kFrameJSONStyle) const;

  // Reads any JSON value (for objects a repeated key keeps its last value).
  static errors::Result<AnyJSON> Read(simdjson::ondemand::value v);
  static errors::Result<AnyJSON> Parse(std::string_view text);

  friend bool operator==(const AnyJSON&, const AnyJSON&) = default;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  Array array_;
  Object object_;
};

}  // namespace vontra::sdk::data
