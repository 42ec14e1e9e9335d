/*
 * Collects the tracing settings from environment variables and works out how the plugin names
 * itself to the collector and the remote sampler. A missing or bad value does not stop start-up:
 * each lookup falls back to a default, logging the parse and build information failures.
 */
#include "sdk/tracing/export/tracing_config.h"

#include <charconv>
#include <cstdlib>

#include "sdk/buildinfo/build_info.h"
#include "sdk/errors/quote.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr std::string_view kDefaultRemoteServiceName = "vontra-plugin";

// Unset and empty look the same to callers; a std::string must not be built from the null that
// getenv returns for an unset name.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

errors::Result<double> ParseFloat(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec == std::errc::result_out_of_range) {
    return errors::Errorf("strconv.ParseFloat: parsing {}: value out of range", errors::Quote(text));
  }
  // The whole text must be a number: "0.5x" stops at the "x" and fails, as do an empty string, a
  // leading blank and "+1". "1e999" was caught above as out of range.
  if (ec != std::errc() || ptr != end) {
    return errors::Errorf("strconv.ParseFloat: parsing {}: invalid syntax", errors::Quote(text));
  }
  return v;
}

}  // namespace

tracingConfig getTracingConfig() {
  tracingConfig cfg;
  const char* address = std::getenv("VT_INSTANCE_OTLP_ADDRESS");
  // samplerParam stays 0 on this path, without the warning about an unparsable param.
  if (address == nullptr) return cfg;
  cfg.address = address;
  cfg.propagation = Env("VT_INSTANCE_OTLP_PROPAGATION");
  cfg.samplerType = Env("VT_INSTANCE_OTLP_SAMPLER_TYPE");
  cfg.samplerRemoteURL = Env("VT_INSTANCE_OTLP_SAMPLER_REMOTE_URL");
  const std::string raw = Env("VT_INSTANCE_OTLP_SAMPLER_PARAM");
  auto param = ParseFloat(raw);
  if (param.ok()) {
    cfg.samplerParam = *param;
  } else {
    log::DefaultLogger()->Warn("Could not parse sampler param to float, defaulting to 1.0", "samplerParam", raw,
                               "error", param.error());
    cfg.samplerParam = 1.0;
  }
  // Looked up for this type only, so other samplers do not cause a build information warning.
  if (cfg.samplerType == "remote") cfg.samplerRemoteServiceName = remoteSamplerServiceName();
  return cfg;
}

std::string remoteSamplerServiceName() {
  auto info = buildinfo::GetBuildInfo();
  if (!info.ok()) {
    log::DefaultLogger()->Warn("Could not get build info for remote sampler service name", "error", info.error());
    return std::string(kDefaultRemoteServiceName);
  }
  return info->PluginID.empty() ? std::string(kDefaultRemoteServiceName) : info->PluginID;
}

SpanAttributes getTracerCustomAttributes(std::string_view pluginID) {
  std::string version;
  auto info = buildinfo::GetBuildInfo();
  if (info.ok()) {
    version = info->Version;
  } else {
    log::DefaultLogger()->Debug("Failed to get build info", "error", info.error());
  }
  // The variable counts only if the build gave no version, through an error or an empty field. If
  // both are missing, "service.version" is still present, with an empty value.
  if (const char* env = std::getenv("VT_PLUGIN_VERSION"); version.empty() && env != nullptr) version = env;
  return {{"service.name", std::string(pluginID)}, {"service.version", version}};
}

}  // namespace vontra::sdk::backend::tracing
