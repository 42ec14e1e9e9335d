// Baggage: the name/value pairs that travel with a trace (W3C Baggage, header "baggage"), kept
// in the call context, and the propagator that reads and writes them. Immutable values and a
// stateless propagator; any thread may use them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/tracing/propagator.h"

namespace vontra::sdk::backend::tracing {

// What a carrier may bring; past either bound whole members are dropped.
inline constexpr size_t kMaxBaggageMembers = 64;
inline constexpr size_t kMaxBaggageBytes = 8192;

struct BaggageMember {
  std::string key;
  std::string value;       // decoded
  std::string properties;  // kept as received, after the value's ";"
};
using Baggage = std::vector<BaggageMember>;

Context WithBaggage(const Context& ctx, Baggage baggage);
// Empty when the context carries none.
Baggage BaggageFromContext(const Context& ctx);

class BaggagePropagator final : public TextMapPropagator {
 public:
  Context Extract(const Context& ctx, const Metadata& carrier) const override;
  void Inject(const Context& ctx, Metadata& carrier) const override;
};

}  // namespace vontra::sdk::backend::tracing
