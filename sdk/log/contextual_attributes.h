// Contextual attributes: the log attributes of one call, kept in its call context so that every
// logger taken with FromContext writes them. The list only grows along a context chain. A context
// belongs to its call; these functions only read it, so any thread may call them.
#pragma once

#include <memory>
#include <string_view>

#include "sdk/context/context.h"
#include "sdk/log/value.h"

namespace vontra::sdk::backend::log {

// The incoming RPC metadata key under which the host sends attributes as "key:::value".
inline constexpr std::string_view kLogParamsMetadataKey = "loggerParamsCtxMetadata";

// A child of `ctx` whose contextual attributes are those of `ctx` followed by `attributes`.
Context WithContextualAttributes(const Context& ctx, Attributes attributes);

// The contextual attributes of `ctx`; empty when it has none. Lives as long as `ctx`.
const Attributes& ContextualAttributes(const Context& ctx);
// The same list, shared, for a holder that may outlive `ctx`; null when it has none.
std::shared_ptr<const Attributes> SharedContextualAttributes(const Context& ctx);

// The attributes the host sent in the call's metadata, in the order of the metadata values; a
// value that is not exactly one non-empty key, ":::" and a non-empty value is skipped.
Attributes ContextualAttributesFromIncomingContext(const Context& ctx);

}  // namespace vontra::sdk::backend::log
