// Result<T>: a value or an error, the return type of every fallible operation that yields a value.
// Like any value type, one Result may be read from several threads at once but not written.
#pragma once

#include <stdexcept>
#include <utility>
#include <variant>

#include "sdk/errors/error.h"

namespace vontra::sdk::errors {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {  // NOLINT
    if (!std::get<1>(state_)) throw std::logic_error("Result built from an empty error");
  }

  bool ok() const { return state_.index() == 0; }

  // The value; calling these on an error is a programming error and throws.
  const T& value() const& { return Get(); }
  T& value() & { return const_cast<T&>(Get()); }
  T&& value() && { return std::move(const_cast<T&>(Get())); }
  const T& operator*() const& { return Get(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &Get(); }
  T* operator->() { return &value(); }

  // The error; empty when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(state_); }

 private:
  const T& Get() const {
    if (!ok()) throw std::logic_error("value of a failed result: " + std::get<1>(state_).Message());
    return std::get<0>(state_);
  }

  std::variant<T, Error> state_;
};

}  // namespace vontra::sdk::errors
