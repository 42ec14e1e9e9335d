// Value: one boxed frame element (or null) for the generic element operations of fields and frames
// (At, Set, Append, row copies, fill values). Columns never store Values; hot paths use the typed
// storage of TypedVector instead. A Value is a plain value type.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "sdk/data/field_type.h"

namespace vontra::sdk::data {

class Value {
 public:
  // Alternative k (1-15) is the element type of FieldType 2k-1; alternative 0 is null.
  using Storage = std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t,
                               float, double, std::string, bool, Time, RawJSON, EnumItemIndex>;

  Value() = default;        // null
  Value(std::nullptr_t) {}  // NOLINT: null converts implicitly, like an untyped nil
  template <FieldElement E>
  Value(E v) : v_(std::move(v)) {}  // NOLINT: elements convert implicitly
  template <FieldElement E>
  Value(std::optional<E> v) {  // NOLINT
    if (v) v_ = std::move(*v);
  }
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT

  bool IsNull() const { return v_.index() == 0; }
  // The non-nullable field type of the element held; FieldTypeInvalid for null.
  FieldType Type() const { return IsNull() ? FieldTypeInvalid : static_cast<FieldType>(2 * v_.index() - 1); }
  template <FieldElement E>
  bool Holds() const {
    return std::holds_alternative<E>(v_);
  }
  // The element if it is of type E, else null.
  template <FieldElement E>
  const E* Get() const {
    return std::get_if<E>(&v_);
  }
  template <FieldElement E>
  E* Get() {
    return std::get_if<E>(&v_);
  }
  const Storage& storage() const { return v_; }

  // The name of the held type for messages: "<nil>", "int8", "string", "time.Time", ...
  std::string_view TypeName() const;
  // The plain text form for messages: "<nil>", decimal numbers, the text itself, true/false,
  // times in RFC 3339, raw JSON as its text, enum indices in decimal.
  std::string ToString() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// "<type>(<text>)", for diagnostics.
std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace vontra::sdk::data
