// Status: an HTTP-like status number carried by each query response. A plain value; any thread may
// read it.
#pragma once

#include <compare>
#include <concepts>
#include <string_view>

namespace vontra::sdk::status {

class Status {
 public:
  constexpr Status() = default;
  constexpr Status(int value) : value_(value) {}  // NOLINT: a status is its number

  constexpr int value() const { return value_; }
  // The number as any integer type; not as a truth value.
  template <std::integral T>
  requires(!std::same_as<T, bool>) explicit constexpr operator T() const { return static_cast<T>(value_); }
  // 100 to 599.
  constexpr bool IsValid() const { return value_ >= 100 && value_ <= 599; }
  // The standard HTTP reason phrase; "Internal Server Error" for a number that has none.
  std::string_view String() const;

  friend constexpr auto operator<=>(Status, Status) = default;

 private:
  int value_ = 0;
};

// The statuses that the error classification produces, and the one of an unhandled call kind.
inline constexpr Status StatusOK{200};
inline constexpr Status StatusUnauthorized{401};
inline constexpr Status StatusInternal{500};
inline constexpr Status StatusNotImplemented{501};
inline constexpr Status StatusBadGateway{502};
inline constexpr Status StatusTimeout{504};

}  // namespace vontra::sdk::status
