#include "sdk/data/json/json_column_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sdk/data/json/json_valid.h"
#include "sdk/data/json_text.h"
#include "sdk/data/vector.h"

namespace vontra::sdk::data {
namespace {

namespace ondemand = simdjson::ondemand;
using ondemand::json_type;

constexpr std::string_view kNoSchema = "fields is nil, malformed key order or frame without schema";

// ---------------------------------------------------------------------------------------------
// Scalars

constexpr int64_t kNanosPerMilli = 1'000'000;

// How many elements of a column are zero filled at a time ahead of the reading.
constexpr size_t kSizingBlock = 4096;

std::string_view KindName(json_type t) {
  switch (t) {
    case json_type::array:
      return "array";
    case json_type::object:
      return "object";
    case json_type::number:
      return "number";
    case json_type::string:
      return "string";
    case json_type::boolean:
      return "bool";
    case json_type::null:
      return "null";
  }
  return "unknown";
}

// Integer text with the base given by its prefix: 0x hexadecimal, 0b binary, 0o or a bare leading 0
// octal, otherwise decimal; an optional sign in front.
template <class T>
errors::Result<T> ParseIntegerText(std::string_view text) {
  auto syntax = [&] { return errors::Errorf("parsing \"{}\": invalid syntax", text); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    if (negative && std::is_unsigned_v<T>) return syntax();
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1] | 0x20) {
      case 'x':
        base = 16;
        s.remove_prefix(2);
        break;
      case 'b':
        base = 2;
        s.remove_prefix(2);
        break;
      case 'o':
        base = 8;
        s.remove_prefix(2);
        break;
      default:
        base = 8;
        s.remove_prefix(1);
        break;
    }
  }
  if (s.empty()) return syntax();
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ptr != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return syntax();
  auto range = [&] { return errors::Errorf("parsing \"{}\": value out of range", text); };
  if (ec == std::errc::result_out_of_range) return range();
  if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(magnitude);
  } else {
    const uint64_t limit = uint64_t{1} << 63;
    if (negative) {
      if (magnitude > limit) return range();
      return static_cast<T>(static_cast<int64_t>(~magnitude + 1));
    }
    if (magnitude >= limit) return range();
    return static_cast<T>(magnitude);
  }
}

// The low-order 64 bits of the integer part of a finite number (what a truncating conversion to a
// narrower integer keeps).
uint64_t LowBits(double d) {
  const double t = std::fmod(std::trunc(d), 18446744073709551616.0);  // exact, |t| < 2^64
  return t >= 0 ? static_cast<uint64_t>(t) : 0 - static_cast<uint64_t>(-t);
}

// Milliseconds since the epoch as a time, or false when it is outside the range of a time.
bool MillisToTime(int64_t ms, Time& out) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(ms, kNanosPerMilli, &ns)) return false;
  out = Time{ns};
  return true;
}

// JSON's insignificant whitespace.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A JSON value's own text, without the blanks that may follow it in the input.
errors::Result<std::string_view> RawValueText(JsonReadContext& ctx, ondemand::value v, json_type t) {
  std::string_view text;
  simdjson::error_code code = simdjson::SUCCESS;
  if (t == json_type::array) {
    ondemand::array a;
    code = v.get_array().get(a);
    if (!code) code = a.raw_json().get(text);
  } else if (t == json_type::object) {
    ondemand::object o;
    code = v.get_object().get(o);
    if (!code) code = o.raw_json().get(text);
  } else {
    text = v.raw_json_token();
  }
  if (code) return ctx.Fail(code);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // Skipped containers are not checked by the parser; a stored JSON value must be well formed.
  if (!IsValidJSON(text)) return ctx.Fail("invalid JSON", "malformed value");
  return text;
}

// ---------------------------------------------------------------------------------------------
// Columns

// Side channels read before their values can be applied: they are kept per field and applied
// once the whole data object is read.
struct PendingField {
  bool has_nanos = false;
  std::vector<int64_t> nanos;
  // (kind, row): 0 NaN, 1 +Infinity, 2 -Infinity.
  std::vector<std::pair<uint8_t, uint64_t>> entities;
};

class ColumnReader {
 public:
  ColumnReader(JsonReadContext& ctx, Frame& frame) : ctx_(ctx), frame_(frame) {}

  errors::Error Read(ondemand::value v) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) return {};
    ondemand::object obj;
    if (v.get_object().get(obj)) return ctx_.Fail("read data", "expected an object");
    pending_.assign(frame_.Fields.size(), PendingField{});
    auto err = ForEachField(ctx_, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
      if (key == "values") return ReadValues(value);
      if (key == "entities") return ReadEntities(value);
      if (key == "nanos") return ReadNanos(value);
      return ctx_.Fail("read data", fmt::format("unexpected field: {}", key));
    });
    if (err) return err;
    return ApplySideChannels();
  }

 private:
  // Every field but the first: exactly `rows` elements, each null or of the field's own kind. The
  // column is sized a block at a time just ahead of the reading, so that its zero fill is still in
  // the cache when the values overwrite it rather than a second pass over memory.
  template <FieldElement E>
  requires(!TextElement<E>) errors::Error ReadColumn(ondemand::array cells, Field& field, size_t rows) {
    const bool nullable = field.Nullable();
    auto vec = std::make_unique<TypedVector<E>>(nullable, 0);
    vec->Reserve(rows);
    StorageOf<E>* values = vec->values().data();
    uint8_t* valid = nullable ? vec->validity().data() : nullptr;
    size_t i = 0;
    size_t sized = 0;
    for (auto element : cells) {
      ondemand::value v;
      if (auto code = std::move(element).get(v)) return ctx_.Fail(code);
      if (i == rows) return ctx_.Fail("", "expected close array");
      if (i == sized) {
        sized = std::min(rows, sized + kSizingBlock);
        vec->values().resize(sized);
        if (nullable) vec->validity().resize(sized);
      }
      // The typed read comes first: a null is the rarer case, and a failed read leaves the value
      // unread, so it can still be taken as null.
      const simdjson::error_code code = GetCell<E>(v, values[i]);
      if (code == simdjson::SUCCESS) {
        if (valid != nullptr) valid[i] = 1;
      } else {
        bool null = false;
        if (code != simdjson::INCORRECT_TYPE || v.is_null().get(null) || !null) {
          return CellFailure<E>(code, field.Type(), i);
        }
      }
      ++i;
    }
    if (i < rows) return ctx_.Fail("", "expected array");
    field.SetVector(std::move(vec));
    return {};
  }

  // A text or raw JSON field but the first: as ReadColumn, each element appended to the column's
  // bytes as it is read.
  template <FieldElement E>
  requires TextElement<E> errors::Error ReadColumn(ondemand::array cells, Field& field, size_t rows) {
    auto vec = std::make_unique<TypedVector<E>>(field.Nullable(), 0);
    vec->Reserve(rows);
    size_t i = 0;
    for (auto element : cells) {
      ondemand::value v;
      if (auto code = std::move(element).get(v)) return ctx_.Fail(code);
      if (i == rows) return ctx_.Fail("", "expected close array");
      std::string_view text;
      const simdjson::error_code code = GetText<E>(v, text);
      if (code == simdjson::SUCCESS) {
        vec->AppendText(text);
      } else {
        bool null = false;
        if (code != simdjson::INCORRECT_TYPE || v.is_null().get(null) || !null) {
          return CellFailure<E>(code, field.Type(), i);
        }
        vec->AppendEmpty();
      }
      ++i;
    }
    if (i < rows) return ctx_.Fail("", "expected array");
    field.SetVector(std::move(vec));
    return {};
  }

  // The bytes of one text or raw JSON element, as GetCell reads the others.
  template <FieldElement E>
  simdjson::error_code GetText(ondemand::value& v, std::string_view& out) {
    if constexpr (std::is_same_v<E, std::string>) {
      // A string without escapes is the input's bytes between its quotes, which get_string would
      // copy as they are: they are taken from the input straight.
      std::string_view token = v.raw_json_token();
      while (!token.empty() && IsBlank(token.back())) token.remove_suffix(1);
      if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
          token.find('\\') == std::string_view::npos) {
        out = token.substr(1, token.size() - 2);
        return simdjson::SUCCESS;
      }
      return v.get_string().get(out);
    } else {
      json_type t;
      if (auto code = v.type().get(t)) return code;
      if (t == json_type::null) return simdjson::INCORRECT_TYPE;
      auto text = RawValueText(ctx_, v, t);
      if (!text.ok()) {
        raw_error_ = text.error();
        return simdjson::TAPE_ERROR;
      }
      out = *text;
      return simdjson::SUCCESS;
    }
  }

  errors::Error CellError(FieldType type, size_t row, std::string_view message) {
    return ctx_.Fail(fmt::format("readArray[{}]", ItemTypeString(type)), fmt::format("row {}: {}", row, message));
  }

  template <class T>
  static simdjson::error_code GetInteger(ondemand::value& v, T& out) {
    if constexpr (std::is_signed_v<T>) {
      int64_t x = 0;
      if (auto code = v.get_int64().get(x)) return code == simdjson::NUMBER_ERROR ? simdjson::INCORRECT_TYPE : code;
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) return simdjson::NUMBER_OUT_OF_RANGE;
      out = static_cast<T>(x);
    } else {
      uint64_t x = 0;
      if (auto code = v.get_uint64().get(x)) return code == simdjson::NUMBER_ERROR ? simdjson::INCORRECT_TYPE : code;
      if (x > std::numeric_limits<T>::max()) return simdjson::NUMBER_OUT_OF_RANGE;
      out = static_cast<T>(x);
    }
    return simdjson::SUCCESS;
  }

  // One element of the typed rule into its storage slot; INCORRECT_TYPE for another kind of value
  // (null among them), NUMBER_OUT_OF_RANGE for a number that does not fit.
  template <FieldElement E>
  requires(!TextElement<E>) simdjson::error_code GetCell(ondemand::value& v, StorageOf<E>& out) {
    if constexpr (std::is_same_v<E, double> || std::is_same_v<E, float>) {
      double x = 0;
      if (auto code = v.get_double().get(x)) return code;
      out = static_cast<E>(x);
    } else if constexpr (std::is_same_v<E, bool>) {
      bool b = false;
      if (auto code = v.get_bool().get(b)) return code;
      out = b ? 1 : 0;
    } else if constexpr (std::is_same_v<E, Time>) {
      int64_t ms = 0;
      if (auto code = GetInteger(v, ms)) return code;
      if (!MillisToTime(ms, out)) return simdjson::NUMBER_OUT_OF_RANGE;
    } else if constexpr (std::is_same_v<E, EnumItemIndex>) {
      uint16_t x = 0;
      if (auto code = GetInteger(v, x)) return code;
      out = EnumItemIndex{x};
    } else {
      return GetInteger(v, out);
    }
    return simdjson::SUCCESS;
  }

  template <FieldElement E>
  errors::Error CellFailure(simdjson::error_code code, FieldType type, size_t row) {
    if constexpr (std::is_same_v<E, RawJSON>) {
      if (raw_error_) return std::exchange(raw_error_, errors::Error());
    }
    if (code == simdjson::NUMBER_OUT_OF_RANGE) return CellError(type, row, "value out of range");
    if (code != simdjson::INCORRECT_TYPE) return ctx_.Fail(code);
    if constexpr (std::is_same_v<E, double> || std::is_same_v<E, float>) {
      return CellError(type, row, "expected a number");
    } else if constexpr (std::is_same_v<E, std::string>) {
      return CellError(type, row, "expected a string");
    } else if constexpr (std::is_same_v<E, bool>) {
      return CellError(type, row, "expected true or false");
    } else if constexpr (std::is_same_v<E, Time>) {
      return CellError(type, row, "expected an integer of milliseconds");
    } else if constexpr (std::is_unsigned_v<E> || std::is_same_v<E, EnumItemIndex>) {
      return CellError(type, row, "expected an unsigned integer");
    } else {
      return CellError(type, row, "expected an integer");
    }
  }

  // The first field: its array decides the row count.
  template <FieldElement E>
  errors::Error ReadFirstColumn(ondemand::array cells, Field& field, size_t& rows) {
    const FieldType type = field.Type();
    const bool nullable = field.Nullable();
    auto vec = std::make_unique<TypedVector<E>>(nullable, 0);
    // The column grows as it is read: counting its elements first walks the structure a second time,
    // which costs more than the regrowing it saves.
    size_t row = 0;
    for (auto element : cells) {
      ondemand::value v;
      if (auto code = std::move(element).get(v)) return ctx_.Fail(code);
      if constexpr (std::is_same_v<E, std::string>) {
        std::string_view s;
        if (!GetText<E>(v, s)) {
          vec->AppendText(s);
          ++row;
          continue;
        }
      } else {
        StorageOf<E> value{};
        if (FastFirstColumnCell<E>(v, value)) {
          Push(*vec, value);
          ++row;
          continue;
        }
      }
      auto t = ctx_.TypeOf(v);
      if (!t.ok()) return t.error();
      if (*t == json_type::null) {
        bool null = false;
        if (auto code = v.is_null().get(null)) return ctx_.Fail(code);
        if (type == FieldTypeInt64) return CellError(type, row, "null in a field that is not nullable");
        if (nullable) {
          vec->AppendNull();
        } else if constexpr (TextElement<E>) {
          vec->AppendEmpty();
        } else {
          vec->values().emplace_back();
        }
      } else {
        StorageOf<E> value{};
        if (auto err = FirstColumnCell<E>(v, *t, type, row, value)) return err;
        Push(*vec, value);
      }
      ++row;
    }
    rows = row;
    field.SetVector(std::move(vec));
    return {};
  }

  // Appends one present element read into `value`.
  template <FieldElement E>
  static void Push(TypedVector<E>& vec, const StorageOf<E>& value) {
    if constexpr (std::is_same_v<E, std::string>) {
      vec.AppendText(value);
    } else if constexpr (std::is_same_v<E, RawJSON>) {
      vec.AppendText(value.text);
    } else {
      vec.values().push_back(value);
      if (vec.nullable()) vec.validity().push_back(1);
    }
  }

  // The common case of a first-column element, the element kind of its field, read straight; false
  // (with the value left unread) for anything the general rule has to look at.
  template <FieldElement E>
  static bool FastFirstColumnCell(ondemand::value& v, StorageOf<E>& out) {
    if constexpr (std::is_same_v<E, Time>) {
      int64_t ms = 0;
      return !v.get_int64().get(ms) && MillisToTime(ms, out);
    } else if constexpr (std::is_same_v<E, double> || std::is_same_v<E, float>) {
      double x = 0;
      if (v.get_double().get(x)) return false;
      out = static_cast<E>(x);
      return true;
    } else if constexpr (std::is_same_v<E, bool>) {
      bool b = false;
      if (v.get_bool().get(b)) return false;
      out = b ? 1 : 0;
      return true;
    } else if constexpr (std::is_same_v<E, RawJSON> || std::is_same_v<E, int64_t> || std::is_same_v<E, uint64_t>) {
      return false;
    } else {
      // An integer that a 64-bit float holds exactly converts as that float would.
      int64_t x = 0;
      if (v.get_int64().get(x) || x > (int64_t{1} << 53) || x < -(int64_t{1} << 53)) return false;
      using Int = std::conditional_t<std::is_same_v<E, EnumItemIndex>, uint16_t, E>;
      out = StorageOf<E>(static_cast<Int>(x));
      return true;
    }
  }

  // One non-null element of the first column by the rule of its element type.
  template <FieldElement E>
  errors::Error FirstColumnCell(ondemand::value& v, json_type t, FieldType type, size_t row, StorageOf<E>& out) {
    if constexpr (std::is_same_v<E, int64_t>) {
      if (v.get_int64().get(out)) return CellError(type, row, "expected an integer");
    } else if constexpr (std::is_same_v<E, uint64_t>) {
      if (t == json_type::string) {
        std::string_view s;
        if (auto code = v.get_string().get(s)) return ctx_.Fail(code);
        auto parsed = ParseIntegerText<uint64_t>(s);
        if (!parsed.ok())
          return ctx_.Fail(fmt::format("readArrayOfNumbers[{}]", ItemTypeString(type)), "cannot parse string");
        out = *parsed;
      } else if (t != json_type::number || v.get_uint64().get(out)) {
        return CellError(type, row, "expected an unsigned integer");
      }
    } else if constexpr (std::is_same_v<E, RawJSON>) {
      auto text = RawValueText(ctx_, v, t);
      if (!text.ok()) return text.error();
      out.text.assign(*text);
    } else if constexpr (std::is_same_v<E, double> || std::is_same_v<E, float>) {
      double x = 0;
      if (t == json_type::number) {
        if (auto code = v.get_double().get(x)) return ctx_.Fail(code);
      } else if (t == json_type::string) {
        std::string_view s;
        if (auto code = v.get_string().get(s)) return ctx_.Fail(code);
        auto parsed = ParseFloat64(s);
        if (!parsed.ok()) return ctx_.Fail("", parsed.error().Message());
        x = *parsed;
      } else {
        return ctx_.Fail("", fmt::format("unable to convert float64 in json [{}]", KindName(t)));
      }
      out = static_cast<E>(x);
    } else if constexpr (std::is_same_v<E, std::string>) {
      if (t == json_type::string) {
        std::string_view s;
        if (auto code = v.get_string().get(s)) return ctx_.Fail(code);
        out.assign(s);
      } else if (t == json_type::number) {
        double x = 0;
        if (auto code = v.get_double().get(x)) return ctx_.Fail(code);
        AppendGFloat64(out, x);
      } else if (t == json_type::boolean) {
        bool b = false;
        if (auto code = v.get_bool().get(b)) return ctx_.Fail(code);
        out = b ? "true" : "false";
      } else {
        auto text = RawValueText(ctx_, v, t);
        if (!text.ok()) return text.error();
        out.assign(*text);
      }
    } else if constexpr (std::is_same_v<E, bool>) {
      bool b = false;
      if (t != json_type::boolean || v.get_bool().get(b)) {
        return ctx_.Fail("", fmt::format("unable to convert bool in json [{}]", KindName(t)));
      }
      out = b ? 1 : 0;
    } else if constexpr (std::is_same_v<E, Time>) {
      int64_t whole = 0;
      if (t == json_type::number && !v.get_int64().get(whole)) {
        if (!MillisToTime(whole, out)) return CellError(type, row, "time out of range");
        return {};
      }
      double ms = 0;
      if (t != json_type::number || v.get_double().get(ms)) return ctx_.Fail("", "error reading time");
      // Whole milliseconds, the fraction dropped toward zero, within the range of a time.
      ms = std::trunc(ms);
      if (!(ms > -9.3e15 && ms < 9.3e15) || !MillisToTime(static_cast<int64_t>(ms), out)) {
        return CellError(type, row, "time out of range");
      }
    } else {
      // 8-, 16- and 32-bit integers and enum indices keep the low-order bits of the number.
      using Int = std::conditional_t<std::is_same_v<E, EnumItemIndex>, uint16_t, E>;
      uint64_t bits = 0;
      if (t == json_type::number) {
        double x = 0;
        if (auto code = v.get_double().get(x)) return ctx_.Fail(code);
        bits = LowBits(x);
      } else if (t == json_type::string) {
        std::string_view s;
        if (auto code = v.get_string().get(s)) return ctx_.Fail(code);
        auto parsed = ParseIntegerText<int64_t>(s);
        if (!parsed.ok()) return ctx_.Fail("", parsed.error().Message());
        bits = static_cast<uint64_t>(*parsed);
      } else {
        return ctx_.Fail("", fmt::format("unable to convert int64 in json [{}]", KindName(t)));
      }
      out = StorageOf<E>(static_cast<Int>(bits));
    }
    return {};
  }

  // Defined after the column readers it calls from a generic lambda, which some compilers need.
  errors::Error ReadValues(ondemand::value v) {
    ondemand::array arr;
    if (v.get_array().get(arr)) return ctx_.Fail("read values", "expected an array");
    size_t k = 0;
    size_t rows = 0;
    for (auto element : arr) {
      ondemand::value column;
      if (auto code = std::move(element).get(column)) return ctx_.Fail(code);
      // Values need the fields of a schema read before them; a frame without fields has none.
      if (frame_.Fields.empty()) return ctx_.Fail("", kNoSchema);
      if (k >= frame_.Fields.size()) {
        return ctx_.Fail("read values", fmt::format("more value arrays than the {} fields", frame_.Fields.size()));
      }
      Field* field = frame_.Fields[k].get();
      if (field == nullptr || !IsValidFieldType(field->Type())) {
        return ctx_.Fail("read values", fmt::format("field {} has no type", k));
      }
      ondemand::array cells;
      if (column.get_array().get(cells)) return ctx_.Fail("read values", fmt::format("field {}: expected an array", k));
      const FieldType type = field->Type();
      auto err = VisitElementType(type, [&](auto tag) -> errors::Error {
        using E = decltype(tag);
        if (k == 0) return ReadFirstColumn<E>(cells, *field, rows);
        return ReadColumn<E>(cells, *field, rows);
      });
      if (err) return err;
      ++k;
    }
    return {};
  }

  // Calls `each(k, value, type)` for the per-field entry of every field k of a "nanos" or
  // "entities" array; null means none.
  template <class Each>
  errors::Error ForEachFieldEntry(ondemand::value v, const char* what, Each&& each) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) return {};
    ondemand::array arr;
    if (v.get_array().get(arr)) return ctx_.Fail(what, "expected an array");
    size_t k = 0;
    for (auto element : arr) {
      ondemand::value per_field;
      if (auto code = std::move(element).get(per_field)) return ctx_.Fail(code);
      if (k >= frame_.Fields.size()) {
        return ctx_.Fail(what, fmt::format("more entries than the {} fields", frame_.Fields.size()));
      }
      auto t = ctx_.TypeOf(per_field);
      if (!t.ok()) return t.error();
      if (auto err = each(k, per_field, *t)) return err;
      ++k;
    }
    return {};
  }

  errors::Error ReadNanos(ondemand::value v) {
    return ForEachFieldEntry(v, "read nanos", [&](size_t k, ondemand::value per_field, json_type t) -> errors::Error {
      if (t != json_type::array) return {};
      {
        if (!frame_.Fields[k] || !IsTime(frame_.Fields[k]->Type())) {
          return ctx_.Fail("read nanos", fmt::format("field {} is not a time field", k));
        }
        ondemand::array numbers;
        if (auto code = per_field.get_array().get(numbers)) return ctx_.Fail(code);
        PendingField& p = pending_[k];
        p.has_nanos = true;
        p.nanos.clear();
        for (auto n : numbers) {
          int64_t ns = 0;
          if (n.get_int64().get(ns)) return ctx_.Fail("read nanos", fmt::format("field {}: expected an integer", k));
          p.nanos.push_back(ns);
        }
      }
      return {};
    });
  }

  errors::Error ReadEntities(ondemand::value v) {
    return ForEachFieldEntry(
        v, "read entities", [&](size_t k, ondemand::value per_field, json_type t) -> errors::Error {
          if (t != json_type::object) return {};
          const FieldType type = frame_.Fields[k] ? NonNullableType(frame_.Fields[k]->Type()) : FieldTypeInvalid;
          if (type != FieldTypeFloat32 && type != FieldTypeFloat64) {
            return ctx_.Fail("read entities", fmt::format("field {} is not a float field", k));
          }
          ondemand::object kinds;
          if (auto code = per_field.get_object().get(kinds)) return ctx_.Fail(code);
          return ForEachField(ctx_, kinds, [&](std::string_view key, ondemand::value& value) -> errors::Error {
            const uint8_t kind = key == "Inf" ? 1 : key == "NegInf" ? 2 : 0;
            ondemand::array rows;
            if (value.get_array().get(rows)) {
              return ctx_.Fail("read entities", fmt::format("field {}: expected an array of rows", k));
            }
            for (auto r : rows) {
              uint64_t row = 0;
              if (r.get_uint64().get(row))
                return ctx_.Fail("read entities", fmt::format("field {}: expected a row number", k));
              pending_[k].entities.emplace_back(kind, row);
            }
            return {};
          });
        });
  }

  template <class F>
  errors::Error ApplyEntities(TypedVector<F>& vec, size_t k, const PendingField& p) {
    for (const auto& [kind, row] : p.entities) {
      if (row >= vec.Len()) {
        return ctx_.Fail("read entities", fmt::format("row {} is outside field {} of {} rows", row, k, vec.Len()));
      }
      const F value = kind == 1   ? std::numeric_limits<F>::infinity()
                      : kind == 2 ? -std::numeric_limits<F>::infinity()
                                  : std::numeric_limits<F>::quiet_NaN();
      vec.values()[row] = value;
      if (vec.nullable()) vec.validity()[row] = 1;
    }
    return {};
  }

  errors::Error ApplySideChannels() {
    for (size_t k = 0; k < pending_.size() && k < frame_.Fields.size(); ++k) {
      const PendingField& p = pending_[k];
      Field* field = frame_.Fields[k].get();
      if (p.has_nanos) {
        auto& vec = field->Typed<Time>();
        if (p.nanos.size() > vec.Len()) {
          return ctx_.Fail("read nanos",
                           fmt::format("{} numbers for field {} of {} rows", p.nanos.size(), k, vec.Len()));
        }
        for (size_t i = 0; i < p.nanos.size(); ++i) {
          if (!vec.Valid(i)) continue;
          int64_t& ns = vec.values()[i].unix_nanos;
          if (__builtin_add_overflow(ns, p.nanos[i], &ns)) {
            return ctx_.Fail("read nanos", fmt::format("field {} row {}: time out of range", k, i));
          }
        }
      }
      if (!p.entities.empty()) {
        errors::Error err = NonNullableType(field->Type()) == FieldTypeFloat32
                                ? ApplyEntities(field->Typed<float>(), k, p)
                                : ApplyEntities(field->Typed<double>(), k, p);
        if (err) return err;
      }
    }
    pending_.clear();
    return {};
  }

  JsonReadContext& ctx_;
  Frame& frame_;
  std::vector<PendingField> pending_;
  // The error of a stored JSON value that GetCell could not read.
  errors::Error raw_error_;
};

}  // namespace

errors::Error ReadFrameData(JsonReadContext& ctx, ondemand::value v, Frame& frame) {
  return ColumnReader(ctx, frame).Read(v);
}

}  // namespace vontra::sdk::data
