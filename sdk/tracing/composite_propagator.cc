/*
 * Runs several propagators as one and builds the propagator that a setting's text names. Extract
 * threads the context through the members, while Inject gives each the same context and one shared
 * carrier, so a later member sees what earlier ones wrote.
 */
#include "sdk/tracing/composite_propagator.h"

#include "sdk/errors/quote.h"
#include "sdk/tracing/baggage.h"
#include "sdk/tracing/jaeger_propagator.h"

namespace vontra::sdk::backend::tracing {

Context CompositePropagator::Extract(const Context& ctx, const Metadata& carrier) const {
  Context out = ctx;
  for (const auto& m : members_) out = m->Extract(out, carrier);
  return out;
}

void CompositePropagator::Inject(const Context& ctx, Metadata& carrier) const {
  for (const auto& m : members_) m->Inject(ctx, carrier);
}

errors::Result<std::shared_ptr<const TextMapPropagator>> NewTextMapPropagator(std::string_view text) {
  std::vector<std::shared_ptr<const TextMapPropagator>> members;
  while (true) {
    const size_t comma = text.find(',');
    // Names are compared untrimmed: "w3c,,jaeger" gives two members, but "w3c, jaeger" fails on "
    // jaeger".
    std::string_view name = text.substr(0, comma);
    if (name == "w3c") {
      members.push_back(std::make_shared<TraceContextPropagator>());
    } else if (name == "jaeger") {
      members.push_back(std::make_shared<JaegerPropagator>());
    } else if (!name.empty()) {
      return errors::Errorf("unsupported OpenTelemetry propagator: {}", errors::Quote(name));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Baggage comes only with this default; naming "w3c" alone adds no baggage propagator.
  if (members.empty()) {
    members = {std::make_shared<TraceContextPropagator>(), std::make_shared<BaggagePropagator>()};
  }
  // A single member needs no composite around it.
  if (members.size() == 1) return members.front();
  return std::shared_ptr<const TextMapPropagator>(std::make_shared<CompositePropagator>(std::move(members)));
}

}  // namespace vontra::sdk::backend::tracing
