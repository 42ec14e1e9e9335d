/*
 * Builds attribute lists in which the order of insertion decides who wins. ResourceFromEnvironment
 * parses the two environment values, where a later entry replaces an earlier one; MergeResource
 * works the other way round and adds a key only if no earlier layer has it.
 */
#include "sdk/tracing/export/resource.h"

#include <optional>
#include <set>

#include "sdk/log/logger.h"
#include "sdk/tracing/header_text.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr std::string_view kLibraryName = "vontra-plugin-tracing";
constexpr std::string_view kLibraryVersion = "1.0.0";

// A repeated key keeps its first position and takes the new value: "a=1,a=2" ends as a single a=2.
void Put(SpanAttributes& attrs, std::string key, std::string value) {
  for (auto& [k, v] : attrs) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attrs.emplace_back(std::move(key), std::move(value));
}

}  // namespace

SpanAttributes ResourceFromEnvironment(const char* resource_attributes, const char* service_name) {
  SpanAttributes attrs;
  size_t skipped = 0;
  std::string_view rest = resource_attributes ? resource_attributes : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Without a comma the whole remainder is the pair and `rest` becomes empty, which ends the
    // loop.
    std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Only the first "=" separates, so "k=a=b" gives the value "a=b".
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(pair.substr(0, eq)), raw = TrimBlanks(pair.substr(eq + 1));
    if (key.empty()) continue;
    if (attrs.size() >= kMaxEnvironmentResourceAttributes) {
      ++skipped;
      continue;
    }
    std::optional<std::string> value = PercentDecode(raw);
    Put(attrs, PercentDecode(key).value_or(std::string(key)), value ? std::move(*value) : std::string(raw));
  }
  if (skipped > 0) {
    log::DefaultLogger()->Warn("Too many resource attributes in OTEL_RESOURCE_ATTRIBUTES, some were dropped", "dropped",
                               skipped, "max", kMaxEnvironmentResourceAttributes);
  }
  // Applied last so that it replaces a service.name from the list. A null or empty name leaves the
  // list's value alone.
  if (service_name != nullptr && *service_name != '\0') Put(attrs, "service.name", service_name);
  return attrs;
}

SpanAttributes MergeResource(const SpanAttributes& own, const SpanAttributes& environment) {
  SpanAttributes merged = own;
  const SpanAttributes described = {
      {"process.runtime.name", std::string("cpp")},
      {"process.runtime.version", std::to_string(__cplusplus)},
      {"process.runtime.description", std::string("C++ ") + __VERSION__},
      {"telemetry.sdk.name", std::string(kLibraryName)},
      {"telemetry.sdk.language", std::string("cpp")},
      {"telemetry.sdk.version", std::string(kLibraryVersion)},
  };
  std::set<std::string> keys;
  for (const auto& [k, v] : merged) keys.insert(k);
  for (const SpanAttributes* layer : {&described, &environment}) {
    for (const auto& [k, v] : *layer) {
      // The insert fails for a key already taken: if both `own` and `environment` have
      // service.name, the one from `own` stays.
      if (keys.insert(k).second) merged.emplace_back(k, v);
    }
  }
  return merged;
}

}  // namespace vontra::sdk::backend::tracing
