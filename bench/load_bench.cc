// The plugin under a mixed load from many callers at once, as a busy host loads it: QueryData in
// Arrow and in JSON, CheckHealth and CollectMetrics against the demo gateway, the data source's
// settings changing every half second so that its instance is rebuilt (and the old one disposed),
// and queries the host gives up on after a millisecond or two. Every answer is checked; the only
// failures allowed are the given-up calls' own cancellations. The plugin's threads, open
// descriptors and resident set are read from /proc before the load, at their peak during it and
// after it has settled (replaced instances are disposed 5 seconds after they are replaced).
//
//   load_bench [--plugin PATH] [--seconds N] [--callers N]
#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include "bench/support/demo_rig.h"
#include "tools/host_simulator/rpc_error.h"

namespace hs = vontra::tools::host_simulator;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct ProcessFigures {
  long threads = 0;
  long descriptors = 0;
  long rss_kib = 0;
};

// Threads and resident set from /proc/PID/status, descriptors by counting /proc/PID/fd.
ProcessFigures ReadProcess(pid_t pid) {
  ProcessFigures f;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> f.threads;
    if (key == "VmRSS:") status >> f.rss_kib;
  }
  if (DIR* dir = ::opendir(fmt::format("/proc/{}/fd", pid).c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++f.descriptors;
    }
    ::closedir(dir);
  }
  return f;
}

void PrintFigures(const char* when, const ProcessFigures& f) {
  std::printf("  %-7s threads %4ld   descriptors %4ld   RSS %7.1f MiB\n", when, f.threads, f.descriptors,
              static_cast<double>(f.rss_kib) / 1024);
}

enum class Kind { QueryArrow, QueryJson, CheckHealth, CollectMetrics, GivenUp, Count };

constexpr const char* kKindNames[] = {"QueryData (Arrow)", "QueryData (JSON)", "CheckHealth", "CollectMetrics",
                                      "QueryData given up"};

struct Tally {
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> errors{0};
  std::atomic<std::size_t> cancelled{0};
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "load_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = VONTRA_PLUGIN_BINARY;
  int seconds = 60;
  int callers = 48;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--plugin" && value) {
      plugin = value;
    } else if (arg == "--seconds" && value) {
      seconds = std::max(1, std::atoi(value));
    } else if (arg == "--callers" && value) {
      callers = std::max(1, std::atoi(value));
    } else {
      std::fprintf(stderr, "usage: load_bench [--plugin PATH] [--seconds N] [--callers N]\n");
      return 2;
    }
  }

  auto started = vontra::bench::DemoRig::Start(plugin);
  if (!started.ok()) return Fail(started.error().Message());
  vontra::bench::DemoRig& rig = **started;
  hs::PluginHost& host = rig.host();
  const pid_t pid = host.process().pid();
  const hs::QuerySpec query = vontra::bench::DemoRig::TenRowQuery();

  // Every data source change is a newer update time, which makes the plugin build a new instance.
  std::atomic<std::int64_t> updated_ms{1};
  auto data_source = [&] {
    hs::DataSourceConfig ds = rig.data_source();
    ds.updated_ms = updated_ms.load();
    return ds;
  };
  auto query_ok = [](const vontra::sdk::errors::Result<pluginv2::QueryDataResponse>& resp) {
    if (!resp.ok()) return false;
    auto it = resp->responses().find("A");
    return it != resp->responses().end() && it->second.error().empty() && it->second.frames_size() == 1;
  };

  std::vector<Tally> tallies(static_cast<std::size_t>(Kind::Count));
  std::mutex first_error_mu;
  std::string first_error;
  auto note_error = [&](Kind kind, const std::string& what) {
    ++tallies[static_cast<std::size_t>(kind)].errors;
    std::lock_guard lock(first_error_mu);
    if (first_error.empty()) first_error = fmt::format("{}: {}", kKindNames[static_cast<int>(kind)], what);
  };
  auto one_call = [&](Kind kind, unsigned salt) {
    Tally& tally = tallies[static_cast<std::size_t>(kind)];
    ++tally.calls;
    const hs::DataSourceConfig ds = data_source();
    switch (kind) {
      case Kind::QueryArrow:
      case Kind::QueryJson: {
        auto resp = host.QueryData(hs::MakeQueryDataRequest(
            rig.identity(), ds, {query}, kind == Kind::QueryArrow ? pluginv2::ARROW : pluginv2::JSON));
        if (!query_ok(resp)) note_error(kind, resp.ok() ? "an answer without its frame" : resp.error().Message());
        break;
      }
      case Kind::CheckHealth: {
        auto resp = host.CheckHealth(hs::MakeCheckHealthRequest(rig.identity(), ds));
        if (!resp.ok() || resp->status() != pluginv2::CheckHealthResponse::OK) {
          note_error(kind, resp.ok() ? resp->message() : resp.error().Message());
        }
        break;
      }
      case Kind::CollectMetrics: {
        auto resp = host.CollectMetrics(hs::MakeCollectMetricsRequest(rig.identity()));
        if (!resp.ok() || resp->metrics().prometheus().empty()) {
          note_error(kind, resp.ok() ? "an empty exposition" : resp.error().Message());
        }
        break;
      }
      case Kind::GivenUp: {
        hs::CallOptions options;
        options.timeout = std::chrono::milliseconds(1 + salt % 3);
        auto resp = host.QueryData(hs::MakeQueryDataRequest(rig.identity(), ds, {query}, pluginv2::ARROW), options);
        if (resp.ok()) {
          if (!query_ok(resp)) note_error(kind, "an answer without its frame");
        } else if (const int code = hs::RpcCodeOf(resp.error());
                   code == static_cast<int>(grpc::StatusCode::DEADLINE_EXCEEDED) ||
                   code == static_cast<int>(grpc::StatusCode::CANCELLED)) {
          ++tally.cancelled;
        } else {
          note_error(kind, resp.error().Message());
        }
        break;
      }
      case Kind::Count:
        break;
    }
  };

  // Warm every path once, so that "before" is the plugin ready to serve rather than just started.
  for (int k = 0; k < static_cast<int>(Kind::GivenUp); ++k) one_call(static_cast<Kind>(k), 0);
  if (!first_error.empty()) return Fail("the paths do not work before the load: " + first_error);
  for (auto& t : tallies) t.calls = 0;
  rig.gateway().ClearCalls();
  std::this_thread::sleep_for(1s);
  const ProcessFigures before = ReadProcess(pid);

  std::atomic<bool> stop{false};
  ProcessFigures peak = before;
  std::thread sampler([&] {
    for (int tick = 0; !stop; ++tick) {
      const ProcessFigures now = ReadProcess(pid);
      peak.threads = std::max(peak.threads, now.threads);
      peak.descriptors = std::max(peak.descriptors, now.descriptors);
      peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
      if (tick % 5 == 0) ++updated_ms;  // a settings change every half second
      if (tick % 10 == 0) rig.gateway().ClearCalls();
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&, t] {
      // Per ten calls: three Arrow queries, three JSON queries, two health checks, one metrics
      // collection and one query given up.
      static constexpr Kind kMix[] = {Kind::QueryArrow, Kind::QueryJson,  Kind::CheckHealth, Kind::QueryArrow,
                                      Kind::QueryJson,  Kind::GivenUp,    Kind::QueryArrow,  Kind::CollectMetrics,
                                      Kind::QueryJson,  Kind::CheckHealth};
      for (unsigned i = static_cast<unsigned>(t); Clock::now() < end; ++i) one_call(kMix[i % 10], i);
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  sampler.join();
  rig.gateway().ClearCalls();
  // Replaced instances go 5 seconds after their replacement; give the last ones time to go.
  std::this_thread::sleep_for(7s);
  const ProcessFigures after = ReadProcess(pid);

  std::printf("Mixed load: %d callers for %d s, settings changed every 0.5 s (%lld instances)\n", callers, seconds,
              static_cast<long long>(updated_ms.load()));
  std::size_t errors = 0;
  for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
    const Tally& t = tallies[static_cast<std::size_t>(k)];
    errors += t.errors;
    std::printf("  %-20s %8zu calls  %6zu errors", kKindNames[k], t.calls.load(), t.errors.load());
    if (k == static_cast<int>(Kind::GivenUp)) std::printf("  %6zu cancelled", t.cancelled.load());
    std::printf("\n");
  }
  PrintFigures("before", before);
  PrintFigures("peak", peak);
  PrintFigures("after", after);
  if (!first_error.empty()) std::printf("  first error: %s\n", first_error.c_str());

  // "Near the start": a few descriptors of connections still closing, and a resident set within a
  // quarter (or 16 MiB) of where it began.
  const bool descriptors_back = after.descriptors <= before.descriptors + 4;
  const bool rss_back = after.rss_kib <= std::max(before.rss_kib * 5 / 4, before.rss_kib + 16 * 1024);
  std::printf("  errors other than cancellations: %zu; descriptors back: %s; RSS back: %s\n", errors,
              descriptors_back ? "yes" : "NO", rss_back ? "yes" : "NO");

  auto stopped = rig.StopPlugin();
  if (!stopped.ok()) return Fail(stopped.error().Message());
  if (*stopped != 0) return Fail(fmt::format("the plugin exited with status {}", *stopped));
  // The resident set is reported, not enforced: what the allocator keeps in its per-thread arenas
  // after a burst of threads is not the plugin's to give back.
  return errors == 0 && descriptors_back ? 0 : 1;
}
