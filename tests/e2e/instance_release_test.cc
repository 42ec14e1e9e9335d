// Instances that the plugin replaces give back what they held. Every settings change makes the
// plugin build a new instance, with a gateway connection of its own, and dispose of the old one a
// few seconds later: after many changes the process holds what it held before them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/sample_gateway.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace vontra {
namespace {

namespace hs = tools::host_simulator;
using namespace std::chrono_literals;

constexpr char kToken[] = "release-token";
constexpr int kReplacements = 20;
// Replaced instances are disposed 5 seconds after their replacement; the rest is margin.
constexpr auto kSettleWithin = 15s;

std::string Describe(const hs::PluginProcess::Footprint& f) {
  std::string names;
  for (const auto& [name, n] : f.thread_names) names += fmt::format(" {}x{}", n, name);
  return fmt::format("{} threads ({} ), {} descriptors ({} sockets, {} pipes, {} events)", f.threads, names,
                     f.descriptors, f.sockets, f.pipes, f.event_descriptors);
}

TEST(InstanceRelease, ReplacedInstancesGiveBackTheirConnectionsAndThreads) {
  auto gateway = test_support::SampleGateway::Start(kToken);
  ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
  hs::PluginHost::Options options;
  options.binary = VONTRA_PLUGIN_BINARY;
  options.env = {(*gateway)->TrustVariable()};
  auto started = hs::PluginHost::Start(std::move(options));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  hs::PluginHost& host = **started;
  hs::PluginProcess& process = host.process();

  hs::DataSourceConfig ds = (*gateway)->DataSource(1, "ds-1");
  hs::QuerySpec query;
  query.ref_id = "A";
  query.json = R"({"rawSql":"select host, ts, value from demo.metrics limit 3","format":"table"})";
  query.to_ms = 1000;
  auto run = [&](std::int64_t updated_ms) {
    ds.updated_ms = updated_ms;
    auto resp = host.QueryData(hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {query}, pluginv2::ARROW));
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    const auto& a = resp->responses().at("A");
    EXPECT_EQ(a.error(), "");
    EXPECT_EQ(a.frames_size(), 1);
  };

  // The first instance, with its connection, is what the process holds at the start.
  run(1);
  std::this_thread::sleep_for(200ms);
  auto start = process.ReadFootprint();
  ASSERT_TRUE(start.ok()) << start.error().Message();

  for (int i = 2; i <= kReplacements + 1; ++i) run(i);
  // Each replaced instance keeps its connection for its last few seconds: they can be seen.
  auto replaced = process.ReadFootprint();
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_GE(replaced->sockets, start->sockets + kReplacements) << Describe(*replaced);

  // Then they go, and with them whatever else they held. gRPC may start a thread or two of its
  // pools for the new connections, and a descriptor or two may still be closing. Each RPC server
  // thread may keep two event descriptors (its gateway calls' completion queue, and the wake-up the
  // server's queue caches for it): those follow the threads, not the instances.
  auto back = [&](const hs::PluginProcess::Footprint& now) {
    const auto server_threads = now.thread_names.find("grpcpp_sync_ser");
    const std::int64_t events_allowed = 2 * (server_threads == now.thread_names.end() ? 0 : server_threads->second);
    return now.sockets <= start->sockets &&
           now.descriptors - now.event_descriptors <= start->descriptors - start->event_descriptors + 2 &&
           now.event_descriptors <= start->event_descriptors + events_allowed && now.threads <= start->threads + 4;
  };
  const auto deadline = std::chrono::steady_clock::now() + kSettleWithin;
  auto now = process.ReadFootprint();
  while (now.ok() && !back(*now) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    now = process.ReadFootprint();
  }
  ASSERT_TRUE(now.ok()) << now.error().Message();
  EXPECT_TRUE(back(*now)) << "at the start: " << Describe(*start) << "\nafter " << kReplacements
                          << " replacements: " << Describe(*now);

  // The current instance still serves.
  run(kReplacements + 1);
  auto stopped = host.Stop();
  ASSERT_TRUE(stopped.ok()) << stopped.error().Message();
  EXPECT_EQ(*stopped, 0);
}

}  // namespace
}  // namespace vontra
