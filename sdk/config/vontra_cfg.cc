/*
 * Gives typed access to the settings the host sends as a map of strings, and carries them in a
 * Context. The getters go through Find, which tells a missing key from an empty value, or through
 * Get, which does not. Numbers and booleans are parsed anew on each call, so a malformed value
 * shows up when it is read, not when the configuration is made. Only the app URL and the client
 * secret fall back to the process environment.
 */
#include "sdk/config/vontra_cfg.h"

#include <charconv>
#include <cstdlib>

#include "sdk/config/pem.h"
#include "sdk/log/logger.h"
#include "sdk/text/parse_bool.h"

namespace vontra::sdk::config {
namespace {

// Storing and reading must use this same key, or VontraConfigFromContext finds nothing.
const ContextKey<VontraCfg> kVontraCfgKey("vontra-cfg");

constexpr std::string_view kAppURL = "VT_APP_URL";
constexpr std::string_view kConcurrentQueryCount = "VT_CONCURRENT_QUERY_COUNT";
constexpr std::string_view kUserFacingDefaultError = "VT_USER_FACING_DEFAULT_ERROR";
constexpr std::string_view kResponseLimit = "VT_RESPONSE_LIMIT";
constexpr std::string_view kPluginAppClientSecret = "VT_PLUGIN_APP_CLIENT_SECRET";
constexpr std::string_view kFeatureToggles = "VT_INSTANCE_FEATURE_TOGGLES_ENABLE";
constexpr std::string_view kProxyEnabled = "VT_SECURE_SOCKS_DATASOURCE_PROXY_SERVER_ENABLED";
constexpr std::string_view kProxyAllowInsecure = "VT_SECURE_SOCKS_DATASOURCE_PROXY_ALLOW_INSECURE";
constexpr std::string_view kProxyRootCAVals = "VT_SECURE_SOCKS_DATASOURCE_PROXY_ROOT_CA_CERT_VALS";
constexpr std::string_view kProxyClientCert = "VT_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_CERT";
constexpr std::string_view kProxyClientCertVal = "VT_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_CERT_VAL";
constexpr std::string_view kProxyClientKey = "VT_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY";
constexpr std::string_view kProxyClientKeyVal = "VT_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL";
constexpr std::string_view kProxyRootCA = "VT_SECURE_SOCKS_DATASOURCE_PROXY_ROOT_CA_CERT";
constexpr std::string_view kProxyAddress = "VT_SECURE_SOCKS_DATASOURCE_PROXY_PROXY_ADDRESS";
constexpr std::string_view kProxyServerName = "VT_SECURE_SOCKS_DATASOURCE_PROXY_SERVER_NAME";

// A decimal integer with an optional sign and nothing else.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  // from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text, such as "10s", where from_chars stops after the 10 and
  // reports success. A number too large for T fails through the error code.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Keeps empty parts, so n separators give n + 1 parts: "a,,b" becomes "a", "" and "b", and an
// empty text becomes one empty part. Callers that want no parts for an empty text must test for it
// first.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// An unset variable and an empty one look the same to the caller.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Without a map this returns a shared empty one, which lives until the program ends, so the
// reference is valid either way.
const VontraCfg::Map& VontraCfg::Config() const {
  static const Map kEmpty;
  return config_ ? *config_ : kEmpty;
}

// Null means that the key, or the whole map, is missing; a key with an empty value gives a pointer
// to an empty string. The pointer leads into the map and must not outlive it.
const std::string* VontraCfg::Find(std::string_view key) const {
  if (!config_) return nullptr;
  auto it = config_->find(std::string(key));
  return it == config_->end() ? nullptr : &it->second;
}

std::string VontraCfg::Get(std::string_view key) const {
  const std::string* value = Find(key);
  return value ? *value : std::string();
}

// Having no map differs from having an empty one here, although Diff finds no differing keys
// between the two.
bool VontraCfg::Equal(const VontraCfg& other) const {
  if (!config_ || !other.config_) return !config_ && !other.config_;
  return *config_ == *other.config_;
}

// Lists the keys that are missing from the other configuration or differ there, then those found
// only there. For {x:1, y:2} against {y:3, z:4} that is x and y, then z; no key comes twice.
std::vector<std::string> VontraCfg::Diff(const VontraCfg& other) const {
  std::vector<std::string> keys;
  const Map& a = Config();
  const Map& b = other.Config();
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end() || it->second != value) keys.push_back(key);
  }
  for (const auto& [key, value] : b) {
    if (!a.contains(key)) keys.push_back(key);
  }
  return keys;
}

config::FeatureToggles VontraCfg::FeatureToggles() const {
  std::set<std::string, std::less<>> enabled;
  // The test for empty matters: Split would otherwise yield one empty name, and the set would hold
  // a toggle called "".
  if (const std::string* value = Find(kFeatureToggles); value && !value->empty()) {
    for (auto& name : Split(*value, ',')) enabled.insert(std::move(name));
  }
  return config::FeatureToggles(std::move(enabled));
}

errors::Result<std::string> VontraCfg::AppURL() const {
  // An entry in the configuration wins even when it is empty; the environment is asked only when
  // there is no entry, and there an empty value counts as unset.
  if (const std::string* value = Find(kAppURL)) return *value;
  if (std::string env = Env("VT_APP_URL"); !env.empty()) return env;
  return errors::New("app URL not set in config. A more recent version of Vontra may be required");
}

errors::Result<int> VontraCfg::ConcurrentQueryCount() const {
  const std::string* value = Find(kConcurrentQueryCount);
  if (!value) return errors::New("ConcurrentQueryCount not set in config");
  auto count = ParseDecimal<int>(*value);
  if (!count) return errors::New("ConcurrentQueryCount cannot be converted to integer");
  return *count;
}

// All four settings are required: the first one missing or malformed ends the call with an error,
// so a partly filled SQLConfig is never returned.
errors::Result<SQLConfig> VontraCfg::SQL() const {
  struct IntKey {
    // Ties a configuration key to the name used in error messages and to the member it fills.
    std::string_view key;
    const char* name;
    int SQLConfig::*member;
  };
  const IntKey int_keys[] = {
      {"VT_SQL_MAX_OPEN_CONNS_DEFAULT", "SQLDatasourceMaxOpenConnsDefault", &SQLConfig::DefaultMaxOpenConns},
      {"VT_SQL_MAX_IDLE_CONNS_DEFAULT", "SQLDatasourceMaxIdleConnsDefault", &SQLConfig::DefaultMaxIdleConns},
      {"VT_SQL_MAX_CONN_LIFETIME_SECONDS_DEFAULT", "SQLDatasourceMaxConnLifetimeDefault",
       &SQLConfig::DefaultMaxConnLifetimeSeconds},
  };
  SQLConfig sql;
  for (const IntKey& k : int_keys) {
    const std::string* value = Find(k.key);
    if (!value) return errors::Errorf("{} not set in config", k.name);
    auto parsed = ParseDecimal<int>(*value);
    if (!parsed) return errors::Errorf("{} config value is not a valid integer", k.name);
    sql.*k.member = *parsed;
  }
  // Read apart from the table above because the row limit is 64 bits wide and the table's members
  // are int.
  const std::string* limit = Find("VT_SQL_ROW_LIMIT");
  if (!limit) return errors::New("RowLimit not set in config");
  auto parsed = ParseDecimal<int64_t>(*limit);
  if (!parsed) return errors::New("RowLimit in config is not a valid integer");
  sql.RowLimit = *parsed;
  return sql;
}

errors::Result<std::string> VontraCfg::UserFacingDefaultError() const {
  if (const std::string* value = Find(kUserFacingDefaultError)) return *value;
  return errors::New("UserFacingDefaultError not set in config");
}

// Unlike the getters that return a Result, this one reports nothing: a missing, malformed or
// overflowing value reads as 0.
int64_t VontraCfg::ResponseLimit() const {
  const std::string* value = Find(kResponseLimit);
  if (!value) return 0;
  return ParseDecimal<int64_t>(*value).value_or(0);
}

// Follows the same order as AppURL: the configuration first, even if empty, then a non-empty
// environment variable.
errors::Result<std::string> VontraCfg::PluginAppClientSecret() const {
  if (const std::string* value = Find(kPluginAppClientSecret)) return *value;
  if (std::string env = Env("VT_PLUGIN_APP_CLIENT_SECRET"); !env.empty()) return env;
  return errors::New("PluginAppClientSecret not set in config");
}

errors::Result<config::Proxy> VontraCfg::Proxy() const {
  // Only the exact text "true" turns the proxy on; "1" or "TRUE" gives a Proxy without client
  // settings and no error. The insecure flag below goes through ParseBool instead.
  if (Get(kProxyEnabled) != "true") return config::Proxy{};
  ProxyClientCfg cfg;
  if (std::string insecure = Get(kProxyAllowInsecure); !insecure.empty()) {
    auto allowed = text::ParseBool(insecure);
    if (!allowed) {
      // Built separately because it serves both as the wrapped cause and as the end of the
      // message.
      errors::Error cause = errors::Errorf("parsing \"{}\": invalid syntax", insecure);
      return errors::Wrapf(cause, "parsing {}, value must be a boolean: {}", kProxyAllowInsecure, cause);
    }
    cfg.AllowInsecure = *allowed;
  }
  // The guard keeps an empty value from becoming a list with one empty certificate.
  if (std::string vals = Get(kProxyRootCAVals); !vals.empty()) cfg.RootCAsVals = Split(vals, ',');
  cfg.RootCAs = Split(Get(kProxyRootCA), ' ');
  cfg.ClientCert = Get(kProxyClientCert);
  cfg.ClientCertVal = Get(kProxyClientCertVal);
  cfg.ClientKey = Get(kProxyClientKey);
  cfg.ClientKeyVal = Get(kProxyClientKeyVal);
  cfg.ProxyAddress = Get(kProxyAddress);
  cfg.ServerName = Get(kProxyServerName);
  return config::Proxy{std::move(cfg)};
}

// Derives a short marker from the end of the proxy client key, so a changed key usually gives a
// different one. An empty result stands for no key as well as for a key that cannot be used; only
// the latter logs a warning.
std::string VontraCfg::ProxyHash() const {
  std::string key = Get(kProxyClientKeyVal);
  if (key.empty()) return "";
  std::optional<PemBlock> block = DecodeFirstPemBlock(key);
  const auto& logger = *backend::log::DefaultLogger();
  if (!block) {
    logger.Warn("ProxyHash(): key contents are not PEM-encoded");
    return "";
  }
  // The label must match exactly, so a block labelled "RSA PRIVATE KEY" or "EC PRIVATE KEY" gives
  // no hash.
  if (block->type != "PRIVATE KEY") {
    logger.Warn("ProxyHash(): key contents are not PEM-encoded private key");
    return "";
  }
  // Without this check the unsigned size() - 3 below would wrap around and substr would throw.
  if (block->bytes.size() < 3) {
    logger.Warn("ProxyHash(): key contents too short");
    return "";
  }
  // Three bytes encode to exactly four base64 characters without padding: the bytes 1, 2, 3 give
  // "AQID".
  return Base64Encode(std::string_view(block->bytes).substr(block->bytes.size() - 3));
}

// A context without a configuration gives an empty one, so callers need no null check; its getters
// then report their settings as missing or use their fallbacks.
VontraCfg VontraConfigFromContext(const Context& ctx) {
  const VontraCfg* cfg = ctx.Value(kVontraCfgKey);
  return cfg ? *cfg : VontraCfg();
}

Context WithVontraConfig(const Context& ctx, VontraCfg cfg) { return ctx.WithValue(kVontraCfgKey, std::move(cfg)); }

}  // namespace vontra::sdk::config
