#include "sdk/backend/adapter/convert_from_proto.h"

#include <fmt/format.h>

#include "sdk/backend/useragent/user_agent.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend {

Time TimeFromEpochMS(int64_t ms) { return Time(std::chrono::milliseconds(ms)); }

User UserFromProto(const pluginv2::User& user) {
  return User{.Login = user.login(), .Name = user.name(), .Email = user.email(), .Role = user.role()};
}

AppInstanceSettings AppInstanceSettingsFromProto(const pluginv2::AppInstanceSettings& settings) {
  return AppInstanceSettings{
      .JSONData = settings.jsondata(),
      .DecryptedSecureJSONData = {settings.decryptedsecurejsondata().begin(),
                                  settings.decryptedsecurejsondata().end()},
      .Updated = TimeFromEpochMS(settings.lastupdatedms()),
      .APIVersion = settings.apiversion(),
  };
}

DataSourceInstanceSettings DataSourceInstanceSettingsFromProto(const pluginv2::DataSourceInstanceSettings& settings,
                                                               const std::string& plugin_id) {
  return DataSourceInstanceSettings{
      .ID = settings.id(),
      .UID = settings.uid(),
      .Type = plugin_id,
      .Name = settings.name(),
      .URL = settings.url(),
      .User = settings.user(),
      .Database = settings.database(),
      .BasicAuthEnabled = settings.basicauthenabled(),
      .BasicAuthUser = settings.basicauthuser(),
      .JSONData = settings.jsondata(),
      .DecryptedSecureJSONData = {settings.decryptedsecurejsondata().begin(),
                                  settings.decryptedsecurejsondata().end()},
      .Updated = TimeFromEpochMS(settings.lastupdatedms()),
      .APIVersion = settings.apiversion(),
  };
}

PluginContext PluginContextFromProto(const pluginv2::PluginContext& pc) {
  PluginContext out;
  out.OrgID = pc.orgid();
  out.PluginID = pc.pluginid();
  out.PluginVersion = pc.pluginversion();
  if (pc.has_user()) out.User = UserFromProto(pc.user());
  if (pc.has_appinstancesettings()) out.AppInstanceSettings = AppInstanceSettingsFromProto(pc.appinstancesettings());
  if (pc.has_datasourceinstancesettings()) {
    out.DataSourceInstanceSettings = DataSourceInstanceSettingsFromProto(pc.datasourceinstancesettings(), pc.pluginid());
  }
  out.VontraConfig = std::make_shared<const config::VontraCfg>(
      config::VontraCfg::Map(pc.vontraconfig().begin(), pc.vontraconfig().end()));
  if (!pc.useragent().empty()) {
    if (auto ua = useragent::Parse(pc.useragent()); ua.ok()) {
      out.UserAgent = std::make_shared<const useragent::UserAgent>(std::move(*ua));
    }
  }
  out.APIVersion = pc.apiversion();
  out.Namespace = pc.namespace_();
  return out;
}

errors::Result<CheckHealthRequest> CheckHealthRequestFromProto(const pluginv2::CheckHealthRequest& req) {
  if (!req.has_plugincontext()) return MissingMessage("plugin context");
  CheckHealthRequest out;
  out.PluginContext = PluginContextFromProto(req.plugincontext());
  out.Headers = TextHeaders(req.headers().begin(), req.headers().end());
  return out;
}

errors::Error MissingMessage(std::string_view what) {
  return errors::RpcStatus(2, fmt::format("the request has no {}", what));
}

}  // namespace vontra::sdk::backend
