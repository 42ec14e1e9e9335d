/*
 * Copies the host's messages into the records that handlers see, turning millisecond times into
 * 64-bit nanoseconds. The conversions nest: CheckHealthRequestFromProto calls
 * PluginContextFromProto, which calls the converters of the user and of both kinds of settings,
 * and the first error is handed up unchanged. Update times go through TimeFromEpochMS to the range
 * check in DurationFromMS. The only state kept between calls is the user agent that
 * ParsedUserAgent remembers for each thread.
 */
#include "sdk/backend/adapter/convert_from_proto.h"

#include <fmt/format.h>

#include <limits>

#include "sdk/config/vontra_cfg.h"
#include "sdk/errors/kinds.h"
#include "sdk/useragent/user_agent.h"

namespace vontra::sdk::backend {

namespace {

// The widest millisecond counts that nanoseconds in 64 bits hold.
constexpr int64_t kMaxMS = std::numeric_limits<int64_t>::max() / 1'000'000;
// Integer division drops the fraction towards zero, so the bounds are -9223372036854 and
// 9223372036854, and either one times 1,000,000 still fits in 64 bits.
constexpr int64_t kMinMS = std::numeric_limits<int64_t>::min() / 1'000'000;

errors::Error OutOfRange(std::string_view what, int64_t ms) {
  return errors::RpcStatus(2, fmt::format("{} {} is out of range: the plugin holds times from {} to {} ms after "
                                          "the Unix epoch",
                                          what, ms, kMinMS, kMaxMS));
}

// The host sends the same user agent with every call: each thread keeps the last one it read,
// parsed, rather than matching the pattern again.
std::shared_ptr<const useragent::UserAgent> ParsedUserAgent(const std::string& text) {
  // Being per thread, the pair needs no lock. A caller's shared pointer keeps its user agent alive
  // after another text has replaced it here.
  thread_local std::string last_text;
  thread_local std::shared_ptr<const useragent::UserAgent> last;
  // Without the test of `last`, an empty text would match the initial empty `last_text` on a new
  // thread and never be parsed.
  if (last && text == last_text) return last;
  auto ua = useragent::Parse(text);
  // A text that does not parse leaves the remembered pair as it was, so the last good text still
  // matches on the next call.
  if (!ua.ok()) return nullptr;
  last_text = text;
  last = std::make_shared<const useragent::UserAgent>(std::move(*ua));
  return last;
}

}  // namespace

errors::Result<std::chrono::nanoseconds> DurationFromMS(std::string_view what, int64_t ms) {
  // The check has to come before the multiplication, because signed overflow is undefined. 1500 ms
  // becomes 1,500,000,000 ns, while 9223372036855 ms is refused.
  if (ms < kMinMS || ms > kMaxMS) return OutOfRange(what, ms);
  return std::chrono::nanoseconds(ms * 1'000'000);
}

errors::Result<Time> TimeFromEpochMS(std::string_view what, int64_t ms) {
  // A time is held as its distance from the epoch, so the bounds of a duration apply to it too;
  // negative values lie before 1970.
  auto since_epoch = DurationFromMS(what, ms);
  if (!since_epoch.ok()) return since_epoch.error();
  return Time(*since_epoch);
}

User UserFromProto(const pluginv2::User& user) {
  return User{.Login = user.login(), .Name = user.name(), .Email = user.email(), .Role = user.role()};
}

errors::Result<AppInstanceSettings> AppInstanceSettingsFromProto(const pluginv2::AppInstanceSettings& settings) {
  // Converted first, so that a time out of range returns before any setting is copied.
  auto updated = TimeFromEpochMS("app settings lastUpdatedMS", settings.lastupdatedms());
  if (!updated.ok()) return updated.error();
  return AppInstanceSettings{
      .JSONData = settings.jsondata(),
      .DecryptedSecureJSONData = {settings.decryptedsecurejsondata().begin(), settings.decryptedsecurejsondata().end()},
      .Updated = *updated,
      .APIVersion = settings.apiversion(),
  };
}

errors::Result<DataSourceInstanceSettings> DataSourceInstanceSettingsFromProto(
    const pluginv2::DataSourceInstanceSettings& settings, const std::string& plugin_id) {
  auto updated = TimeFromEpochMS("data source settings lastUpdatedMS", settings.lastupdatedms());
  if (!updated.ok()) return updated.error();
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
      .DecryptedSecureJSONData = {settings.decryptedsecurejsondata().begin(), settings.decryptedsecurejsondata().end()},
      .Updated = *updated,
      .APIVersion = settings.apiversion(),
  };
}

errors::Result<PluginContext> PluginContextFromProto(const pluginv2::PluginContext& pc) {
  PluginContext out;
  out.OrgID = pc.orgid();
  out.PluginID = pc.pluginid();
  out.PluginVersion = pc.pluginversion();
  // Protobuf returns an empty default message for one that was not sent. Without the presence
  // checks here and below, an absent user or absent settings would look like empty ones.
  if (pc.has_user()) out.User = UserFromProto(pc.user());
  if (pc.has_appinstancesettings()) {
    auto settings = AppInstanceSettingsFromProto(pc.appinstancesettings());
    if (!settings.ok()) return settings.error();
    out.AppInstanceSettings = std::move(settings).value();
  }
  if (pc.has_datasourceinstancesettings()) {
    auto settings = DataSourceInstanceSettingsFromProto(pc.datasourceinstancesettings(), pc.pluginid());
    if (!settings.ok()) return settings.error();
    out.DataSourceInstanceSettings = std::move(settings).value();
  }
  out.VontraConfig = std::make_shared<const config::VontraCfg>(
      config::VontraCfg::Map(pc.vontraconfig().begin(), pc.vontraconfig().end()));
  // A user agent that does not parse gives null here and does not fail the request.
  if (!pc.useragent().empty()) out.UserAgent = ParsedUserAgent(pc.useragent());
  out.APIVersion = pc.apiversion();
  // Protobuf adds the underscore because `namespace` is a C++ keyword.
  out.Namespace = pc.namespace_();
  return out;
}

errors::Result<CheckHealthRequest> CheckHealthRequestFromProto(const pluginv2::CheckHealthRequest& req) {
  // Has to be asked explicitly: a missing context would otherwise convert without error into an
  // empty one.
  if (!req.has_plugincontext()) return MissingMessage("plugin context");
  auto pc = PluginContextFromProto(req.plugincontext());
  if (!pc.ok()) return pc.error();
  CheckHealthRequest out;
  out.PluginContext = std::move(pc).value();
  out.Headers = TextHeaders(req.headers().begin(), req.headers().end());
  return out;
}

// `what` completes the sentence: "time range" gives "the request has no time range".
errors::Error MissingMessage(std::string_view what) {
  return errors::RpcStatus(2, fmt::format("the request has no {}", what));
}

}  // namespace vontra::sdk::backend
