// The data-source provider's policy, seen through the standard manager: what makes a new instance,
// what it counts, and what it refuses.
#include "sdk/backend/datasource/instance_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "sdk/backend/instancemgmt/instance_manager.h"
#include "sdk/backend/instancemgmt/instance_metrics.h"
#include "sdk/log/logger.h"
#include "sdk/log/sink.h"
#include "sdk/tenant/tenant.h"
#include "tests/sdk/backend/instancemgmt/plugin_context_for.h"

namespace vontra::sdk::backend::datasource {
namespace {

using namespace std::chrono_literals;
using instancemgmt::Instance;
using instancemgmt::InstancePtr;
using testsupport::ContextFor;

// A factory that counts its calls and hands the instance the settings it was given.
struct Factory {
  // Keeps the settings it was made from, so a test can cast an instance back and see which version
  // built it.
  struct Made final : Instance {
    explicit Made(DataSourceInstanceSettings settings) : settings(std::move(settings)) {}
    DataSourceInstanceSettings settings;
  };
  std::atomic<int> calls{0};
  InstanceFactoryFunc Func() {
    // The function holds a pointer to this Factory, so the Factory must outlive whatever keeps the
    // function.
    return [this](const Context&, const DataSourceInstanceSettings& s) -> errors::Result<InstancePtr> {
      ++calls;
      return InstancePtr(std::make_shared<Made>(s));
    };
  }
};

class InstanceProviderTest : public ::testing::Test {
 protected:
  InstanceProviderTest() : manager_(std::make_shared<instanceProvider>(factory_.Func()), 100ms) {}

  // Declared before the manager on purpose: members are built in this order and destroyed in
  // reverse, so the factory exists before the manager's provider captures it and outlives the
  // manager.
  Factory factory_;
  instancemgmt::instanceManager manager_;
};

TEST_F(InstanceProviderTest, WhatMakesANewInstance) {
  auto base = *manager_.Get(Context(), ContextFor(1, Time(1s), {{"VT_A", "1"}}));

  // Org and user differ, but the data source, its update time and the config are the same, so the
  // cached instance must come back.
  PluginContext other_user = ContextFor(1, Time(1s), {{"VT_A", "1"}});
  other_user.OrgID = 99;
  other_user.User = User{"bob", "Bob", "", "Admin"};
  EXPECT_EQ(*manager_.Get(Context(), other_user), base);

  // The default log output is swapped for this one Get and put back before any check can end the
  // test, so later tests do not write into this sink.
  auto log = std::make_shared<log::MemorySink>();
  auto previous = log::SetDefaultOutput(log);
  auto changed_cfg = *manager_.Get(Context(), ContextFor(1, Time(1s), {{"VT_A", "2"}}));
  log::SetDefaultOutput(previous);
  EXPECT_NE(changed_cfg, base);
  ASSERT_FALSE(log->Lines().empty());
  EXPECT_NE(log->Lines()[0].find("\"@message\":\"Datasource instance needs update: config changed\""),
            std::string::npos);
  // The diff lists the name of the changed setting.
  EXPECT_NE(log->Lines()[0].find("\"diff\":[\"VT_A\"]"), std::string::npos) << log->Lines()[0];
  EXPECT_NE(log->Lines()[0].find("\"key\":\"1##\""), std::string::npos) << log->Lines()[0];

  // Both tenants use the same settings as changed_cfg, so a difference between the instances can
  // only come from the tenant in the context.
  auto tenant_a = *manager_.Get(tenant::WithTenantID(Context(), "a"), ContextFor(1, Time(1s), {{"VT_A", "2"}}));
  auto tenant_b = *manager_.Get(tenant::WithTenantID(Context(), "b"), ContextFor(1, Time(1s), {{"VT_A", "2"}}));
  EXPECT_NE(tenant_a, tenant_b);
  EXPECT_NE(tenant_a, changed_cfg);
  // Asking again as tenant a, after b was served, returns a's instance, so the two are kept side
  // by side and do not replace each other.
  EXPECT_EQ(*manager_.Get(tenant::WithTenantID(Context(), "a"), ContextFor(1, Time(1s), {{"VT_A", "2"}})), tenant_a);

  // The config is now the same and only the update time moves, from 1 s to 2 s, which alone is
  // enough for a new instance.
  auto newer_settings = *manager_.Get(Context(), ContextFor(1, Time(2s), {{"VT_A", "2"}}));
  EXPECT_NE(newer_settings, changed_cfg);
  EXPECT_EQ(dynamic_cast<Factory::Made&>(*newer_settings).settings.Updated, Time(2s));
}

TEST_F(InstanceProviderTest, CountsWhatItCreatesAndNeedsSettings) {
  // The metric is shared across the process and other tests may have raised it, so only the
  // difference is checked.
  const double created = instancemgmt::Metrics().created.Value();
  (void)*manager_.Get(Context(), ContextFor(7));
  (void)*manager_.Get(Context(), ContextFor(7));
  // The second Get with equal settings is served from the cache, without another factory call.
  EXPECT_EQ(factory_.calls, 1);
  EXPECT_EQ(instancemgmt::Metrics().created.Value() - created, 1);

  PluginContext no_settings;
  EXPECT_EQ(manager_.Get(Context(), no_settings).error().Message(), "data source instance settings cannot be nil");
  // Still one call: missing settings are refused before the factory is reached.
  EXPECT_EQ(factory_.calls, 1);
}

}  // namespace
}  // namespace vontra::sdk::backend::datasource
