/*
 * Drives the instance managers through Get and Do with a counting provider and checks which calls
 * share an instance, which get a new one and when the old one is disposed. TestProvider keys
 * instances by data source ID and compares update times, so a test steers the cache purely through
 * the ContextFor arguments. The active gauge is shared by the whole process, so tests read it
 * first and compare differences. The standard manager is tested against real time with short
 * delays, the expiring one against a clock the test moves by hand.
 */
#include "sdk/backend/instancemgmt/instance_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdk/backend/instancemgmt/instance_metrics.h"
#include "sdk/log/logger.h"
#include "sdk/log/sink.h"
#include "tests/sdk/backend/instancemgmt/plugin_context_for.h"

namespace vontra::sdk::backend::instancemgmt {
namespace {

using namespace std::chrono_literals;
using testsupport::ContextFor;

class TestInstance final : public Instance, public InstanceDisposer {
 public:
  void Dispose() override { disposed = true; }
  // Atomic because the manager sets it from another thread: the delayed disposal happens while the
  // test merely sleeps.
  std::atomic<bool> disposed{false};
};

class PlainInstance final : public Instance {};

// One instance per data source ID, replaced when the settings' update time changes. It counts what
// it makes, can be told to fail, and is slow enough for races to show.
class TestProvider final : public InstanceProvider {
 public:
  explicit TestProvider(bool disposable = true) : disposable_(disposable) {}

  errors::Result<std::string> GetKey(const Context&, const PluginContext& pc) override {
    if (!pc.DataSourceInstanceSettings) return errors::New("no settings");
    return std::to_string(pc.DataSourceInstanceSettings->ID);
  }
  // Both settings are dereferenced unchecked; this relies on GetKey having already turned away a
  // context without settings.
  bool NeedsUpdate(const Context&, const PluginContext& pc, const CachedInstance& cached) override {
    return pc.DataSourceInstanceSettings->Updated != cached.PluginContext.DataSourceInstanceSettings->Updated;
  }
  errors::Result<InstancePtr> NewInstance(const Context&, const PluginContext&) override {
    // Counted before the failure check, so failed attempts show up in `calls` too.
    ++calls;
    std::this_thread::sleep_for(5ms);
    if (fail) return errors::New("bad settings");
    if (!disposable_) return InstancePtr(std::make_shared<PlainInstance>());
    return InstancePtr(std::make_shared<TestInstance>());
  }

  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};

 private:
  const bool disposable_;
};

double Active() { return Metrics().active.Value(); }

class InstanceManagerTest : public ::testing::Test {
 protected:
  // Replaced instances are disposed 100 ms later, short enough for a test to wait out.
  InstanceManagerTest() : provider_(std::make_shared<TestProvider>()), manager_(provider_, 100ms) {}

  std::shared_ptr<TestProvider> provider_;
  instanceManager manager_;
};

TEST_F(InstanceManagerTest, ConcurrentFirstCallsCreateOneInstance) {
  const double active = Active();
  std::vector<InstancePtr> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own slot of a vector sized beforehand, so the results need no
    // lock.
    threads.emplace_back([&, i] { got[i] = *manager_.Get(Context(), ContextFor(7)); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(provider_->calls, 1);
  EXPECT_EQ(Active() - active, 1);
}

TEST_F(InstanceManagerTest, NewerSettingsReplaceAndDisposeLater) {
  const double active = Active();
  auto first = *manager_.Get(Context(), ContextFor(1, Time(1s)));
  auto second = *manager_.Get(Context(), ContextFor(1, Time(2s)));
  ASSERT_NE(first, second);
  auto* old = dynamic_cast<TestInstance*>(first.get());
  EXPECT_FALSE(old->disposed);      // calls holding it may still be running
  EXPECT_EQ(Active() - active, 2);  // the old one still counts until disposed
  // Three times the 100 ms delay, to leave room for a slow machine.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(old->disposed);
  EXPECT_EQ(Active() - active, 1);
  // Same update time as the cached instance, so nothing is replaced.
  EXPECT_EQ(*manager_.Get(Context(), ContextFor(1, Time(2s))), second);
}

TEST_F(InstanceManagerTest, FailingProviderCachesNothing) {
  provider_->fail = true;
  auto failed = manager_.Get(Context(), ContextFor(3));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "bad settings");
  provider_->fail = false;
  auto ok = manager_.Get(Context(), ContextFor(3));
  ASSERT_TRUE(ok.ok());
  // One failed and one successful attempt; a cached failure would have left this at 1.
  EXPECT_EQ(provider_->calls, 2);

  PluginContext no_settings;
  EXPECT_EQ(manager_.Get(Context(), no_settings).error().Message(), "no settings");
  EXPECT_EQ(manager_.Do(Context(), no_settings, [](InstancePtr) {}).Message(), "no settings");
  // The context is unusable as well, yet the missing callback throws: it is checked before the key
  // is asked for.
  EXPECT_THROW((void)manager_.Do(Context(), no_settings, nullptr), std::invalid_argument);
}

TEST_F(InstanceManagerTest, InstanceWithoutDisposeLeavesAtOnce) {
  // With a delay of one hour, the gauge can only drop within the test if an instance without
  // Dispose skips the wait.
  instanceManager manager(std::make_shared<TestProvider>(false), 1h);
  const double active = Active();
  (void)*manager.Get(Context(), ContextFor(5, Time(1s)));
  (void)*manager.Get(Context(), ContextFor(5, Time(2s)));
  // Two were made and the replaced one is already off the count: 2 - 1 = 1.
  EXPECT_EQ(Active() - active, 1);
}

TEST(InstanceManagerWithTTL, ExpiresAndIsSweptWithItsHook) {
  auto provider = std::make_shared<TestProvider>();
  // The clock lambda refers to this variable, so it is declared before the managers and outlives
  // them.
  std::atomic<int64_t> now_s{0};
  auto now = [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_s.load())); };
  auto ttl = std::make_unique<instanceManagerWithTTL>(provider, 1h, 0s, now);
  // Taken before the move below; it stays valid for as long as the wrapper owns the manager.
  auto* ttl_raw = ttl.get();
  instanceManagerWrapper wrapper(provider, std::make_unique<instanceManager>(provider), std::move(ttl));

  auto toggled = ContextFor(9, Time{}, {{"VT_INSTANCE_FEATURE_TOGGLES_ENABLE", "ttlPluginInstanceManager"}});
  const double active = Active();
  auto first = *wrapper.Get(Context(), toggled);
  now_s = 3000;
  EXPECT_EQ(*wrapper.Get(Context(), toggled), first);  // a use restarts the hour
  // At 6599 s the entry has been idle for 3599 s, one short of the hour. Counted from its creation
  // at 0 it would have expired at 3600, so surviving the sweep proves that the use at 3000
  // restarted the hour.
  now_s = 3000 + 3599;
  ttl_raw->cache().Sweep();
  EXPECT_EQ(*wrapper.Get(Context(), toggled), first);
  EXPECT_EQ(provider->calls, 1);

  auto log = std::make_shared<log::MemorySink>();
  // Redirected only around the sweep, so that the sink holds nothing but what the sweep logs.
  auto previous = log::SetDefaultOutput(log);
  // 10200 s, which is 3601 s after the last use at 6599.
  now_s = 3000 + 3599 + 3601;
  ttl_raw->cache().Sweep();
  log::SetDefaultOutput(previous);
  // No waiting here: the hook has run by the time Sweep returns. `first` still owns the object, so
  // reading it after eviction is valid.
  EXPECT_TRUE(dynamic_cast<TestInstance*>(first.get())->disposed);
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_NE(log->Lines()[0].find("\"@message\":\"Evicted instance\""), std::string::npos);
  EXPECT_EQ(Active() - active, 0);

  // The standard manager keeps its own cache: without the toggle a separate instance is made.
  auto untoggled = *wrapper.Get(Context(), ContextFor(9));
  EXPECT_EQ(provider->calls, 2);
  EXPECT_NE(untoggled, first);
}

}  // namespace
}  // namespace vontra::sdk::backend::instancemgmt
