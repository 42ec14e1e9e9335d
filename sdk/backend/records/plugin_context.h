// PluginContext: who and what a host call is about (organisation, user, instance settings, host
// configuration, user agent). Created once per call and read-only after; any thread may read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vontra::sdk::config {
class VontraCfg;
}  // namespace vontra::sdk::config

namespace vontra::sdk::backend::useragent {
class UserAgent;
}  // namespace vontra::sdk::backend::useragent

namespace vontra::sdk::backend {

// An absolute point in time at nanosecond resolution.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

struct User {
  std::string Login{};
  std::string Name{};
  std::string Email{};
  std::string Role{};
};

struct AppInstanceSettings {
  std::string JSONData{};                                        // raw JSON
  std::map<std::string, std::string> DecryptedSecureJSONData{};  // secrets in clear: never log them
  Time Updated{};
  std::string APIVersion{};
};

struct DataSourceInstanceSettings {
  int64_t ID = 0;
  std::string UID{};
  std::string Type{};  // the plugin ID of the call
  std::string Name{};
  std::string URL{};
  std::string User{};
  std::string Database{};
  bool BasicAuthEnabled = false;
  std::string BasicAuthUser{};
  std::string JSONData{};                                        // raw JSON
  std::map<std::string, std::string> DecryptedSecureJSONData{};  // secrets in clear: never log them
  Time Updated{};  // the instance cache compares it to decide whether to rebuild
  std::string APIVersion{};
};

struct PluginContext {
  int64_t OrgID = 0;
  std::string PluginID{};
  std::string PluginVersion{};
  std::optional<backend::User> User{};
  std::optional<backend::AppInstanceSettings> AppInstanceSettings{};
  std::optional<backend::DataSourceInstanceSettings> DataSourceInstanceSettings{};
  // Present on every request that comes from the host.
  std::shared_ptr<const config::VontraCfg> VontraConfig{};
  std::shared_ptr<const useragent::UserAgent> UserAgent{};
  std::string APIVersion{};
  std::string Namespace{};
};

}  // namespace vontra::sdk::backend
