// Many callers over several data sources while their settings change: every call gets an
// instance made for exactly its own settings, at most one instance per data source stays cached,
// and every replaced instance is disposed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "sdk/backend/automanagement/manager.h"
#include "sdk/backend/datasource/instance_provider.h"
#include "sdk/backend/instancemgmt/instance_manager.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/log/logger.h"
#include "sdk/log/sink.h"
#include "sdk/tenant/tenant.h"

namespace vontra::sdk {
namespace {

using namespace std::chrono_literals;
using backend::instancemgmt::InstancePtr;

// Carries the data source ID and update time it was made from, so a caller can tell whether it got
// the right instance. The counters are atomic because several threads may touch one instance at
// once.
class Versioned final : public backend::instancemgmt::Instance,
                        public backend::instancemgmt::InstanceDisposer,
                        public backend::CheckHealthHandler {
 public:
  Versioned(int64_t id, backend::Time updated) : id(id), updated(updated) {}
  void Dispose() override { ++disposed; }
  errors::Result<backend::CheckHealthResult> CheckHealth(const Context&, const backend::CheckHealthRequest&) override {
    ++calls;
    return backend::CheckHealthResult{backend::HealthStatusOk, std::to_string(id), ""};
  }
  const int64_t id;
  const backend::Time updated;
  std::atomic<int> disposed{0};
  std::atomic<int> calls{0};
};

TEST(InstanceConcurrency, ManyCallersChangingSettings) {
  // The returned value is put back at the end, so that later tests in this process do not log into
  // this sink.
  auto quiet = backend::log::SetDefaultOutput(std::make_shared<backend::log::MemorySink>());
  std::mutex made_mu;
  std::map<std::pair<int64_t, int64_t>, int> made;  // (data source, version) -> instances made
  std::vector<std::shared_ptr<Versioned>> all;
  // Callers can reach the factory at the same time, so both records are written under made_mu. The
  // list shares ownership, which keeps an instance readable for the final checks after the manager
  // has let go of it.
  auto factory = [&](const Context&, const backend::DataSourceInstanceSettings& s) -> errors::Result<InstancePtr> {
    auto inst = std::make_shared<Versioned>(s.ID, s.Updated);
    std::lock_guard lock(made_mu);
    ++made[{s.ID, s.Updated.time_since_epoch().count()}];
    all.push_back(inst);
    return InstancePtr(inst);
  };
  auto provider = std::make_shared<backend::datasource::instanceProvider>(factory);
  auto instances = std::make_shared<backend::instancemgmt::instanceManager>(provider, 20ms);
  automanagement::Manager manager(instances);

  constexpr int kSources = 4;
  // The index is the data source ID. The changer writes round to slot round % 4, so source 1 can
  // go from 0 through 1, 5, 9, 13 and 17: versions rise and no value comes back.
  std::atomic<int64_t> version[kSources] = {};
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 400; ++i) {
        const int64_t id = rng() % kSources;
        // Read once: the settings sent and the check below must use the same version even if the
        // changer stores a newer one in between.
        const int64_t v = version[id].load();
        backend::CheckHealthRequest req;
        req.PluginContext.DataSourceInstanceSettings = backend::DataSourceInstanceSettings{};
        req.PluginContext.DataSourceInstanceSettings->ID = id;
        req.PluginContext.DataSourceInstanceSettings->Updated = backend::Time(std::chrono::seconds(v));
        req.PluginContext.VontraConfig = std::make_shared<const config::VontraCfg>(config::VontraCfg{{"VT_X", "1"}});
        auto got = instances->Get(tenant::WithTenantID(Context(), "t"), req.PluginContext);
        // A failed ASSERT returns from this lambda alone, so it ends one caller and the joins
        // below still complete.
        ASSERT_TRUE(got.ok());
        auto* inst = dynamic_cast<Versioned*>(got->get());
        if (inst->id != id || inst->updated != backend::Time(std::chrono::seconds(v))) ++mismatches;
        auto health = manager.CheckHealth(tenant::WithTenantID(Context(), "t"), req);
        ASSERT_TRUE(health.ok());
      }
    });
  }
  std::thread changer([&] {
    for (int round = 1; round <= 20 && !stop; ++round) {
      version[round % kSources].store(round);
      std::this_thread::sleep_for(2ms);
    }
  });
  for (auto& c : callers) c.join();
  // The changer may have rounds left; this ends it at its next loop check, after the current
  // sleep.
  stop = true;
  changer.join();
  std::this_thread::sleep_for(200ms);  // let the delayed disposals run

  EXPECT_EQ(mismatches.load(), 0);
  std::lock_guard lock(made_mu);
  EXPECT_GE(made.size(), size_t(kSources));
  // Every instance but the current one of each data source has been disposed, once.
  int live = 0;
  for (const auto& inst : all) {
    EXPECT_LE(inst->disposed.load(), 1);
    if (inst->disposed == 0) ++live;
  }
  // With 4 sources, a fifth undisposed instance would mean that one source still has two.
  EXPECT_LE(live, kSources);
  backend::log::SetDefaultOutput(quiet);
}

}  // namespace
}  // namespace vontra::sdk
