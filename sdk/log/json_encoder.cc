/*
 * Turns a log value into JSON by walking it recursively and appending to `out` as it goes. The
 * strict and the lenient entry points share Encode: the strict one stops at the first value
 * without a JSON form, while the lenient one writes a string in its place and carries on.
 */
#include "sdk/log/json_encoder.h"

#include <cmath>

#include "sdk/json/escape.h"
#include "sdk/json/number.h"
#include "sdk/log/time_format.h"

namespace vontra::sdk::backend::log {
namespace {

// Errors may supply their own log form, which may hold errors again; this bounds the nesting.
constexpr int kMaxDepth = 64;

// Log lines escape like the HTML-safe form and write backspace and form feed as \b and \f.
constexpr json::StringEscape kLogEscape{.html = true, .replace_invalid_utf8 = true, .short_bf = true};

// Exponent notation only for very small or large magnitudes, with a negative exponent's leading
// zero dropped (1e-7, 1e+21); negative zero keeps its sign.
void AppendFloat(std::string& out, double x) {
  // Negative zero also compares equal to 0, and AppendFloat64 would write it without its sign, so
  // both zeros are handled here.
  if (x == 0) {
    out += std::signbit(x) ? "-0" : "0";
    return;
  }
  json::AppendFloat64(out, x, json::ExponentStyle::kShortNegative);
}

bool Encode(std::string& out, const Value& value, bool lenient, int depth) {
  // Lists, objects and errors' own forms all count towards the depth. The outermost value has
  // depth 0, so a value at depth 64 is still written and one at 65 is not.
  if (depth > kMaxDepth) {
    if (!lenient) return false;
    AppendJsonString(out, "...");
    return true;
  }
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "null";
      return true;
    case Value::Kind::Bool:
      out += value.AsBool() ? "true" : "false";
      return true;
    case Value::Kind::Int:
      json::AppendInteger(out, value.AsInt());
      return true;
    case Value::Kind::Uint:
      json::AppendUnsigned(out, value.AsUint());
      return true;
    case Value::Kind::Float: {
      double x = value.AsFloat();
      // AppendFloat64 appends nothing for NaN and infinities, and AppendFloat drops its result.
      // Without this check an object member could end up as a key with no value.
      if (std::isfinite(x)) {
        AppendFloat(out, x);
        return true;
      }
      if (!lenient) return false;
      AppendJsonString(out, std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf"));
      return true;
    }
    case Value::Kind::String:
      AppendJsonString(out, value.AsString());
      return true;
    case Value::Kind::Duration:
      AppendJsonString(out, FormatDuration(value.AsDuration()));
      return true;
    case Value::Kind::Time:
      AppendJsonString(out, FormatTime(value.AsTime()));
      return true;
    case Value::Kind::Error: {
      const errors::Error& err = value.AsError();
      if (!err) {
        out += "null";
        return true;
      }
      // An error that supplies its own log form is written as that value, which may be an object
      // or another error; others become their message as a string. Passing depth + 1 is what ends
      // a chain of errors that keep returning errors.
      if (const auto* own = dynamic_cast<const LogValuer*>(err.node())) {
        return Encode(out, own->LogValue(), lenient, depth + 1);
      }
      AppendJsonString(out, err.Message());
      return true;
    }
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : value.AsList()) {
        if (!first) out += ',';
        first = false;
        if (!Encode(out, item, lenient, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      // Nothing is sorted here: members are written in the order in which AsObject yields them.
      for (const auto& [key, item] : value.AsObject()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, key);
        out += ':';
        if (!Encode(out, item, lenient, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) { json::AppendQuoted(out, s, kLogEscape); }

bool AppendJson(std::string& out, const Value& value) { return Encode(out, value, false, 0); }

// The result can be dropped because, with `lenient` set, the depth and non-finite checks write a
// string instead of returning false.
void AppendJsonLenient(std::string& out, const Value& value) { Encode(out, value, true, 0); }

}  // namespace vontra::sdk::backend::log
