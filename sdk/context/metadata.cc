/*
 * Stores a call's incoming metadata in its context under one file-local key and reads it back,
 * giving an empty list when there is none.
 */
#include "sdk/context/metadata.h"

namespace vontra::sdk {
namespace {
const ContextKey<Metadata> kIncomingMetadata("incoming-metadata");
}  // namespace

Context WithIncomingMetadata(const Context& ctx, Metadata metadata) {
  return ctx.WithValue(kIncomingMetadata, std::move(metadata));
}

const Metadata* IncomingMetadata(const Context& ctx) { return ctx.Value(kIncomingMetadata); }

std::vector<std::string> IncomingMetadataValues(const Context& ctx, std::string_view key) {
  std::vector<std::string> out;
  if (const Metadata* md = IncomingMetadata(ctx)) {
    // Equal keys of a multimap keep their insertion order.
    auto [first, last] = md->equal_range(key);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
  }
  return out;
}

}  // namespace vontra::sdk
