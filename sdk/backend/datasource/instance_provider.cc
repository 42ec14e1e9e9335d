/*
 * Names, checks and builds the plugin instance kept for a data source. The same key text
 * identifies an instance in GetKey and in the log lines of NeedsUpdate and NewInstance.
 * NeedsUpdate compares the incoming context with the one stored beside the cached instance, and
 * NewInstance passes the settings to the factory.
 */
#include "sdk/backend/datasource/instance_provider.h"

#include <fmt/format.h>

#include <stdexcept>

#include "sdk/backend/instancemgmt/instance_manager.h"
#include "sdk/backend/instancemgmt/instance_metrics.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/log/logger.h"
#include "sdk/tenant/tenant.h"

namespace vontra::sdk::backend::datasource {
namespace {

// An absent configuration reads as one shared default, so keys and comparisons need no null test.
// The static keeps the returned reference valid after the call.
const config::VontraCfg& ConfigOf(const PluginContext& pc) {
  static const config::VontraCfg kNone;
  return pc.VontraConfig ? *pc.VontraConfig : kNone;
}

}  // namespace

errors::Result<std::string> instanceProvider::GetKey(const Context& ctx, const PluginContext& pc) {
  if (!pc.DataSourceInstanceSettings) return errors::New("data source instance settings cannot be nil");
  // ID 7, tenant "acme" and proxy hash "ab" give "7#acme#ab", so a changed proxy hash leads to a
  // different key.
  return fmt::format("{}#{}#{}", pc.DataSourceInstanceSettings->ID, tenant::IDFromContext(ctx),
                     ConfigOf(pc).ProxyHash());
}

bool instanceProvider::NeedsUpdate(const Context& ctx, const PluginContext& pc,
                                   const instancemgmt::CachedInstance& cached) {
  const auto& now = pc.DataSourceInstanceSettings;
  const auto& then = cached.PluginContext.DataSourceInstanceSettings;
  // Presence is compared first, which makes `then->Updated` valid to read whenever `now` is set.
  // Two absent settings count as unchanged.
  const bool settings_changed = now.has_value() != then.has_value() || (now && now->Updated != then->Updated);
  const config::VontraCfg& cfg = ConfigOf(pc);
  const config::VontraCfg& cached_cfg = ConfigOf(cached.PluginContext);
  const bool config_changed = !cfg.Equal(cached_cfg);
  if (!settings_changed && !config_changed) return false;

  auto logger = log::FromContext(ctx);
  auto key = GetKey(ctx, pc);
  // GetKey fails when the incoming settings are absent; the update is still reported, with an
  // empty key in the log.
  const std::string key_text = key.ok() ? *key : std::string();
  if (settings_changed) logger->Debug("Datasource instance needs update: datasource settings changed", "key", key_text);
  if (config_changed) {
    logger->Debug("Datasource instance needs update: config changed", "key", key_text, "diff", cfg.Diff(cached_cfg));
  }
  return true;
}

errors::Result<instancemgmt::InstancePtr> instanceProvider::NewInstance(const Context& ctx, const PluginContext& pc) {
  instancemgmt::Metrics().created.Inc();
  auto key = GetKey(ctx, pc);
  // This return also guards the dereference below, because GetKey fails when the settings are
  // absent.
  if (!key.ok()) return key.error();
  log::FromContext(ctx)->Debug("Datasource instance created", "key", *key);
  DataSourceInstanceSettings settings = *pc.DataSourceInstanceSettings;  // the factory gets its own copy
  return factory_(ctx, settings);
}

std::unique_ptr<instancemgmt::InstanceManager> NewInstanceManager(InstanceFactoryFunc factory) {
  if (!factory) throw std::invalid_argument("fn cannot be nil");
  return instancemgmt::NewInstanceManagerWrapper(std::make_shared<instanceProvider>(std::move(factory)));
}

}  // namespace vontra::sdk::backend::datasource
