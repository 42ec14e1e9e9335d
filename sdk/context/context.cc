/*
 * Derives a context by putting one node in front of the parent's chain, and answers cancellation
 * and deadline queries by walking that chain from the newest node to the root. Nodes stay
 * unchanged once linked; what changes later is the flag in the shared cancel state, so cancelling
 * a parent also reaches children derived before.
 */
#include "sdk/context/context.h"

#include "sdk/errors/kinds.h"

namespace vontra::sdk {

errors::Error Context::Err() const {
  // The clock is read once, so all deadlines on the chain are judged against the same instant.
  const auto now = Clock::now();
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancel) {
      if (n->cancel->cancelled.load(std::memory_order_acquire)) return errors::Canceled();
      if (n->cancel->poll && n->cancel->poll()) return errors::Canceled();
    }
    if (n->deadline && now >= *n->deadline) return errors::DeadlineExceeded();
    if (n->detached) break;
  }
  return errors::Error();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    // A child's later deadline does not extend its parent's: a parent at 10:00 and a child at
    // 10:05 give 10:00.
    if (n->deadline && (!earliest || *n->deadline < *earliest)) earliest = n->deadline;
    if (n->detached) break;
  }
  return earliest;
}

Context Context::Derive(std::shared_ptr<CancelState> cancel, std::optional<Clock::time_point> deadline,
                        bool detached) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->cancel = std::move(cancel);
  node->deadline = deadline;
  node->detached = detached;
  return Context(std::move(node));
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<Context::CancelState>();
  Context child = parent.Derive(state, std::nullopt, false);
  // The function shares ownership of the state, so it may be called even after the contexts that
  // use it are gone.
  return {std::move(child), [state] { state->cancelled.store(true, std::memory_order_release); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto state = std::make_shared<Context::CancelState>();
  Context child = parent.Derive(state, deadline, false);
  return {std::move(child), [state] { state->cancelled.store(true, std::memory_order_release); }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithCancelSignal(const Context& parent, std::function<bool()> cancelled) {
  auto state = std::make_shared<Context::CancelState>();
  state->poll = std::move(cancelled);
  return parent.Derive(std::move(state), std::nullopt, false);
}

Context WithoutCancel(const Context& parent) { return parent.Derive(nullptr, std::nullopt, true); }

}  // namespace vontra::sdk
