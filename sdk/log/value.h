// Value: one attribute key or value of a log line, a small immutable tagged value (text, numbers,
// booleans, durations, times, errors, lists and objects). Attributes are a flat list of them that
// alternates keys and values. Values are immutable; any thread may copy and read one.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "sdk/errors/error.h"

namespace vontra::sdk::backend::log {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, Duration, Time, Error, List, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  // Only a real bool: a stray pointer must not turn into one.
  template <std::same_as<bool> B>
  Value(B b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && std::is_signed_v<T>) Value(T n) : v_(static_cast<std::int64_t>(n)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && std::is_unsigned_v<T>) Value(T n) : v_(static_cast<std::uint64_t>(n)) {}
  Value(double x) : v_(x) {}
  // A float is kept as the double nearest its own shortest form, so that 0.1f logs as 0.1.
  Value(float x);
  Value(long double x) : v_(static_cast<double>(x)) {}
  Value(const char* s) : v_(std::string(s == nullptr ? "" : s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d) : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  template <typename Duration>
  Value(std::chrono::time_point<std::chrono::system_clock, Duration> t)
      : v_(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)) {}
  Value(errors::Error err) : v_(std::move(err)) {}
  Value(const std::vector<std::string>& items);
  Value(const std::map<std::string, std::string>& entries);

  // A list or object of arbitrary values. Not implicit, so that a list of attributes is never
  // mistaken for one value.
  static Value MakeList(ValueList items);
  static Value MakeObject(ValueMap entries);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(v_); }
  std::uint64_t AsUint() const { return std::get<std::uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::chrono::nanoseconds AsDuration() const { return std::get<std::chrono::nanoseconds>(v_); }
  TimePoint AsTime() const { return std::get<TimePoint>(v_); }
  const errors::Error& AsError() const { return std::get<errors::Error>(v_); }
  const ValueList& AsList() const { return *std::get<std::shared_ptr<const ValueList>>(v_); }
  const ValueMap& AsObject() const { return *std::get<std::shared_ptr<const ValueMap>>(v_); }

  // The plain text form: text as it is, numbers in decimal, an error's message, a duration as
  // "1m2.5s", a time as RFC 3339 with nanoseconds, lists and objects as compact JSON.
  std::string Text() const;

 private:
  // The order matches Kind.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, std::chrono::nanoseconds,
               TimePoint, errors::Error, std::shared_ptr<const ValueList>, std::shared_ptr<const ValueMap>>
      v_;
};

using Attributes = std::vector<Value>;

// An error kind (a subclass of errors::ErrorNode) that has its own log form implements this as
// well; a line then shows LogValue() instead of the error's message.
class LogValuer {
 public:
  virtual ~LogValuer() = default;
  virtual Value LogValue() const = 0;
};

}  // namespace vontra::sdk::backend::log
