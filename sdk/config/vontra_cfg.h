// VontraCfg: the host configuration that arrives with every call, a text map of "VT_" keys with
// typed accessors. A VontraCfg is an immutable value; any thread may read it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/context/context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::config {

// The per-call feature toggles named in the host configuration.
class FeatureToggles {
 public:
  FeatureToggles() = default;
  explicit FeatureToggles(std::set<std::string, std::less<>> enabled) : enabled_(std::move(enabled)) {}
  bool IsEnabled(std::string_view name) const { return enabled_.contains(name); }

 private:
  std::set<std::string, std::less<>> enabled_;
};

// The host's defaults for SQL data sources.
struct SQLConfig {
  int64_t RowLimit = 0;
  int DefaultMaxOpenConns = 0;
  int DefaultMaxIdleConns = 0;
  int DefaultMaxConnLifetimeSeconds = 0;
};

// Settings of the secure SOCKS proxy client.
struct ProxyClientCfg {
  std::string ClientCert;
  std::string ClientKey;
  std::vector<std::string> RootCAs;
  std::string ClientCertVal;
  std::string ClientKeyVal;
  std::vector<std::string> RootCAsVals;
  std::string ProxyAddress;
  std::string ServerName;
  bool AllowInsecure = false;
};

struct Proxy {
  std::optional<ProxyClientCfg> ClientCfg;
};

// The feature toggle that selects the expiring instance manager.
inline constexpr std::string_view kTTLPluginInstanceManager = "ttlPluginInstanceManager";

class VontraCfg {
 public:
  using Map = std::map<std::string, std::string>;

  // A configuration without a map.
  VontraCfg() = default;
  explicit VontraCfg(Map config) : config_(std::move(config)) {}
  VontraCfg(std::initializer_list<Map::value_type> entries) : config_(Map(entries)) {}

  // The whole map; empty when there is none.
  const Map& Config() const;
  bool HasConfig() const { return config_.has_value(); }
  // The value of `key`, or the empty text.
  std::string Get(std::string_view key) const;

  bool Equal(const VontraCfg& other) const;
  // Every key whose presence or value differs between the two, once each.
  std::vector<std::string> Diff(const VontraCfg& other) const;

  config::FeatureToggles FeatureToggles() const;
  errors::Result<std::string> AppURL() const;
  errors::Result<int> ConcurrentQueryCount() const;
  // On failure the error; the caller gets no partial values.
  errors::Result<SQLConfig> SQL() const;
  errors::Result<std::string> UserFacingDefaultError() const;
  // 0 when absent or not a decimal number.
  int64_t ResponseLimit() const;
  // A secret: callers must never log it.
  errors::Result<std::string> PluginAppClientSecret() const;
  errors::Result<config::Proxy> Proxy() const;
  // A four-character fingerprint of the proxy client key, or empty (problems are logged as warnings).
  std::string ProxyHash() const;

 private:
  const std::string* Find(std::string_view key) const;

  std::optional<Map> config_;
};

// The host configuration that the middleware chain put in the context; an empty one when none.
VontraCfg VontraConfigFromContext(const Context& ctx);
Context WithVontraConfig(const Context& ctx, VontraCfg cfg);

}  // namespace vontra::sdk::config
