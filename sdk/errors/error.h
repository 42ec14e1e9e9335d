// Error: the value every fallible operation returns. An error has a message and may wrap one other
// error or join several; searches (Is, As) walk the whole chain. An empty Error means "no error".
// Errors are immutable: any number of threads may copy and read the same error at once.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vontra::sdk::errors {

class Error;

// The behaviour behind an error. A kind of error is a subclass; As<Kind> finds it in a chain.
class ErrorNode {
 public:
  explicit ErrorNode(std::string message) : message_(std::move(message)) {}
  virtual ~ErrorNode() = default;
  ErrorNode(const ErrorNode&) = delete;
  ErrorNode& operator=(const ErrorNode&) = delete;

  const std::string& Message() const { return message_; }
  // The one wrapped error, or null.
  virtual const Error* Unwrap() const { return nullptr; }
  // The members of a joined error; empty for every other error.
  virtual std::span<const Error> Members() const { return {}; }
  // Lets a kind match a target other than itself in an Is search.
  virtual bool Is(const Error& target) const { return false; }
  // The network-error contract: a kind that can tell whether it is a timeout answers here.
  virtual std::optional<bool> Timeout() const { return std::nullopt; }

 private:
  std::string message_;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  // The message; empty when there is no error.
  const std::string& Message() const;
  const ErrorNode* node() const { return node_.get(); }
  // The one wrapped error, or null.
  const Error* Unwrap() const { return node_ ? node_->Unwrap() : nullptr; }
  // Identity: both refer to the same error (copies of one sentinel, say).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A plain error with the given message.
Error New(std::string message);

// A plain error with a formatted message ({fmt} syntax; an Error argument prints its message).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// An error with the given full message that keeps `cause` reachable in its chain.
Error Wrap(Error cause, std::string message);

template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

// Joins the non-empty errors; no error when there are none. The message is the members' messages
// separated by newlines.
Error Join(std::vector<Error> errs);

// True when the chain of `err` holds `target` itself or an error that says it matches `target`.
bool Is(const Error& err, const Error& target);

// Calls `visit` on every error of the chain, depth first, the error itself first; stops as soon as
// `visit` returns true and then returns true.
template <typename Visit>
bool Walk(const Error& err, Visit&& visit) {
  if (!err) return false;
  if (visit(err)) return true;
  if (const Error* inner = err.Unwrap()) return Walk(*inner, visit);
  for (const Error& member : err.node()->Members()) {
    if (Walk(member, visit)) return true;
  }
  return false;
}

// The first error of kind T in the chain of `err`, or null. The pointer lives as long as `err`.
template <typename T>
const T* As(const Error& err) {
  const T* found = nullptr;
  Walk(err, [&](const Error& e) {
    found = dynamic_cast<const T*>(e.node());
    return found != nullptr;
  });
  return found;
}

// Makes an error of kind T (a subclass of ErrorNode) from its constructor arguments.
template <typename T, typename... Args>
Error Make(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

}  // namespace vontra::sdk::errors

template <>
struct fmt::formatter<vontra::sdk::errors::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const vontra::sdk::errors::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};
