// Endpoint: the name of a call kind ("queryData", "checkHealth", ...), kept in the call context so
// that logs, metrics and spans can name the call. Plain values; any thread may use them.
#pragma once

#include <string>
#include <string_view>

#include "sdk/context/context.h"

namespace vontra::sdk::backend {

class Endpoint {
 public:
  Endpoint() = default;
  constexpr explicit Endpoint(std::string_view name) : name_(name) {}
  std::string_view String() const { return name_; }
  bool IsEmpty() const { return name_.empty(); }
  friend bool operator==(const Endpoint&, const Endpoint&) = default;

 private:
  std::string_view name_;  // always one of the constants below
};

inline constexpr Endpoint EndpointQueryData{"queryData"};
inline constexpr Endpoint EndpointQueryChunkedData{"queryChunkedData"};
inline constexpr Endpoint EndpointCallResource{"callResource"};
inline constexpr Endpoint EndpointCollectMetrics{"collectMetrics"};
inline constexpr Endpoint EndpointCheckHealth{"checkHealth"};
inline constexpr Endpoint EndpointSubscribeStream{"subscribeStream"};
inline constexpr Endpoint EndpointPublishStream{"publishStream"};
inline constexpr Endpoint EndpointRunStream{"runStream"};
inline constexpr Endpoint EndpointValidateAdmission{"validateAdmission"};
inline constexpr Endpoint EndpointMutateAdmission{"mutateAdmission"};
inline constexpr Endpoint EndpointConvertObjects{"convertObjects"};

Context WithEndpoint(const Context& ctx, Endpoint endpoint);
// The endpoint of the call; empty outside the middleware chain.
Endpoint EndpointFromContext(const Context& ctx);

}  // namespace vontra::sdk::backend
