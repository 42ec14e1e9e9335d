/*
 * Builds values from the types that need converting and turns a value of each kind into plain
 * text. Lists and objects are built whole, then stored behind a shared pointer to const, so copies
 * of a value share one container. Text switches on the kind, which is the variant's index, and
 * hands durations, times and containers to other formatters.
 */
#include "sdk/log/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "sdk/log/json_encoder.h"
#include "sdk/log/time_format.h"

namespace vontra::sdk::backend::log {

Value::Value(float x) : v_(static_cast<double>(x)) {
  // Infinities and NaN keep the plain widening; only finite values go through text. 0.1f widens to
  // about 0.10000000149, but its shortest form "0.1" parses to the double 0.1.
  if (!std::isfinite(x)) return;
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, x);
  double nearest = 0;
  if (std::from_chars(buf, written.ptr, nearest).ec == std::errc()) v_ = nearest;
}

Value::Value(const std::vector<std::string>& items) {
  ValueList list(items.begin(), items.end());
  v_ = std::make_shared<const ValueList>(std::move(list));
}

Value::Value(const std::map<std::string, std::string>& entries) {
  ValueMap map;
  for (const auto& [key, item] : entries) map.emplace(key, Value(item));
  v_ = std::make_shared<const ValueMap>(std::move(map));
}

Value Value::MakeList(ValueList items) {
  Value v;
  v.v_ = std::make_shared<const ValueList>(std::move(items));
  return v;
}

Value Value::MakeObject(ValueMap entries) {
  Value v;
  v.v_ = std::make_shared<const ValueMap>(std::move(entries));
  return v;
}

std::string Value::Text() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return AsBool() ? "true" : "false";
    case Kind::Int:
      return fmt::format("{}", AsInt());
    case Kind::Uint:
      return fmt::format("{}", AsUint());
    case Kind::Float: {
      double x = AsFloat();
      if (std::isnan(x)) return "NaN";
      if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, x);
      return std::string(buf, res.ptr);
    }
    case Kind::String:
      return AsString();
    case Kind::Duration:
      return FormatDuration(AsDuration());
    case Kind::Time:
      return FormatTime(AsTime());
    case Kind::Error: {
      const errors::Error& err = AsError();
      // A null node makes the cast yield null, and a log form that is not a string is passed over;
      // both end at the message or "null".
      if (const auto* own = dynamic_cast<const LogValuer*>(err.node())) {
        Value form = own->LogValue();
        if (form.kind() == Kind::String) return form.AsString();
      }
      return err ? err.Message() : "null";
    }
    case Kind::List:
    case Kind::Object: {
      std::string out;
      AppendJsonLenient(out, *this);
      return out;
    }
  }
  return {};
}

}  // namespace vontra::sdk::backend::log
