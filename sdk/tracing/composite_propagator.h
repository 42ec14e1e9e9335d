// Composite propagators and the propagator named by the host's propagation setting. Immutable;
// any thread may use them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sdk/errors/result.h"
#include "sdk/tracing/propagator.h"

namespace vontra::sdk::backend::tracing {

// Injects with every member in order; extracts with every member in order, each from the context
// the previous returned, so the last member that finds a context wins.
class CompositePropagator final : public TextMapPropagator {
 public:
  explicit CompositePropagator(std::vector<std::shared_ptr<const TextMapPropagator>> members)
      : members_(std::move(members)) {}
  Context Extract(const Context& ctx, const Metadata& carrier) const override;
  void Inject(const Context& ctx, Metadata& carrier) const override;

 private:
  std::vector<std::shared_ptr<const TextMapPropagator>> members_;
};

// `text` is a comma-separated list of "w3c" (W3C Trace Context) and "jaeger"; empty parts are
// skipped. No names: W3C Trace Context with W3C Baggage.
errors::Result<std::shared_ptr<const TextMapPropagator>> NewTextMapPropagator(std::string_view text);

}  // namespace vontra::sdk::backend::tracing
