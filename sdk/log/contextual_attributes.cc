/*
 * Keeps the log attributes of a call in its context as one shared, immutable list, and parses
 * those that arrive as metadata. Adding attributes builds a new list for the child context.
 * Parsing stores nothing: its result reaches the loggers only once it is passed to
 * WithContextualAttributes.
 */
#include "sdk/log/contextual_attributes.h"

#include <string>
#include <vector>

#include "sdk/context/metadata.h"
#include "sdk/text/ascii_fold.h"

namespace vontra::sdk::backend::log {
namespace {

// Shared, so that a logger taken from the context holds the list without copying it.
const ContextKey<std::shared_ptr<const Attributes>> kLoggerParamsCtxKeyType("loggerParamsCtxKeyType");

constexpr std::string_view kSeparator = ":::";

std::vector<std::string_view> SplitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `sep` must not be empty, or `start` would never advance. "a:::b" gives two parts, "a:::" gives
  // "a" and an empty part, and a text without `sep` comes back whole.
  for (std::size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    parts.push_back(s.substr(start, at - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

Context WithContextualAttributes(const Context& ctx, Attributes attributes) {
  if (const auto* earlier = ctx.Value(kLoggerParamsCtxKeyType)) {
    // The inherited attributes are copied in front, which keeps the oldest first and leaves the
    // parent's list unchanged.
    attributes.insert(attributes.begin(), (*earlier)->begin(), (*earlier)->end());
  }
  return ctx.WithValue(kLoggerParamsCtxKeyType,
                       std::shared_ptr<const Attributes>(std::make_shared<const Attributes>(std::move(attributes))));
}

const Attributes& ContextualAttributes(const Context& ctx) {
  // Static, so that the returned reference stays valid when the context holds no list.
  static const Attributes kNone;
  const auto* attributes = ctx.Value(kLoggerParamsCtxKeyType);
  return attributes != nullptr ? **attributes : kNone;
}

std::shared_ptr<const Attributes> SharedContextualAttributes(const Context& ctx) {
  const auto* attributes = ctx.Value(kLoggerParamsCtxKeyType);
  return attributes != nullptr ? *attributes : nullptr;
}

Attributes ContextualAttributesFromIncomingContext(const Context& ctx) {
  Attributes out;
  const Metadata* md = IncomingMetadata(ctx);
  if (md == nullptr) return out;
  // Keys arrive lower case from the wire, but a context built by hand need not follow that.
  for (const auto& [key, value] : *md) {
    if (!text::EqualFoldAscii(key, kLogParamsMetadataKey)) continue;
    std::vector<std::string_view> parts = SplitAll(value, kSeparator);
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) continue;
    // The list is flat, each key followed by its value, so both are pushed or neither.
    out.emplace_back(parts[0]);
    out.emplace_back(parts[1]);
  }
  return out;
}

}  // namespace vontra::sdk::backend::log
