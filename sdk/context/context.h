// Context: the call context handed to every handler operation first. It is an immutable chain of
// cancellation points, deadlines and typed values; deriving one never changes its parent. Any
// thread may read a context and cancel it through its CancelFunc.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "sdk/errors/error.h"

namespace vontra::sdk {

// A typed key for context values. Keys compare by address: declare each one once, as a constant.
template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(const char* name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  const char* name() const { return name_; }

 private:
  const char* name_;
};

using Clock = std::chrono::system_clock;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // The background context: never cancelled, no deadline, no values.
  Context() = default;

  // A child that carries `value` under `key`.
  template <typename T>
  Context WithValue(const ContextKey<T>& key, T value) const {
    auto node = std::make_shared<Node>();
    node->parent = node_;
    node->key = &key;
    node->value = std::make_shared<const T>(std::move(value));
    return Context(std::move(node));
  }

  // The nearest value under `key`, or null. The pointer lives as long as this context.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == &key) return static_cast<const T*>(n->value.get());
    }
    return nullptr;
  }

  // errors::Canceled() once cancelled, errors::DeadlineExceeded() once the deadline passed, else
  // no error.
  errors::Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of the chain.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct CancelState {
    std::atomic<bool> cancelled{false};
    std::function<bool()> poll;  // an outside signal of cancellation, when set
  };
  struct Node {
    std::shared_ptr<const Node> parent;
    const void* key = nullptr;
    std::shared_ptr<const void> value;
    std::shared_ptr<CancelState> cancel;
    std::optional<Clock::time_point> deadline;
    bool detached = false;  // cancellation and deadlines above this node do not apply
  };

  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  Context Derive(std::shared_ptr<CancelState> cancel, std::optional<Clock::time_point> deadline, bool detached) const;

  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  friend Context WithCancelSignal(const Context&, std::function<bool()>);
  friend Context WithoutCancel(const Context&);

  std::shared_ptr<const Node> node_;
};

// A child cancelled when the returned function is called or the parent is cancelled.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also expires at `deadline`.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
// A child that counts as cancelled once `cancelled` returns true (a transport's own signal).
Context WithCancelSignal(const Context& parent, std::function<bool()> cancelled);
// A child with the parent's values but none of its cancellation or deadlines.
Context WithoutCancel(const Context& parent);

}  // namespace vontra::sdk
