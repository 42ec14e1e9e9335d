/*
 * Gives boxed values a type name and a text for messages; the stream operator joins the two, so an
 * int8 of 5 prints as int8(5).
 */
#include "sdk/data/value.h"

#include <ostream>

#include "sdk/data/json_text.h"

namespace vontra::sdk::data {

std::string_view Value::TypeName() const {
  if (IsNull()) return "<nil>";
  // Tested apart because this name is not taken from the field type table.
  if (Holds<EnumItemIndex>()) return "data.EnumItemIndex";
  return ItemTypeString(Type());
}

std::string Value::ToString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Time>) {
          return FormatRFC3339Nano(v);
        } else if constexpr (std::is_same_v<T, RawJSON>) {
          return v.text;
        } else if constexpr (std::is_same_v<T, EnumItemIndex>) {
          return std::to_string(static_cast<uint16_t>(v));
        } else if constexpr (std::is_same_v<T, float>) {
          // Floats have their own formatters because std::to_string would print a fixed six
          // decimals.
          std::string out;
          AppendConfFloat32(out, v);
          return out;
        } else if constexpr (std::is_same_v<T, double>) {
          std::string out;
          AppendGFloat64(out, v);
          return out;
        } else {
          // The integer types end up here. Eight-bit ones are promoted to int, so 65 prints as
          // "65" and not as "A".
          return std::to_string(v);
        }
      },
      v_);
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.TypeName() << "(" << v.ToString() << ")"; }

}  // namespace vontra::sdk::data
