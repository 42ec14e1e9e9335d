// The plugin under a mixed load from many callers at once, as a busy host loads it: QueryData in
// Arrow and in JSON, CheckHealth and CollectMetrics against the demo gateway, the data source's
// settings changing every half second so that its instance is rebuilt (and the old one disposed),
// and queries the host gives up on after a millisecond or two. Every answer is checked; the only
// failures allowed are the given-up calls' own: cancelled, or answered in time with the query's
// own failure at the deadline. The plugin's threads, open descriptors and resident set are read
// from /proc before the load, at their peak during it and after it has settled (replaced
// instances are disposed 5 seconds after they are replaced).
//
//   load_bench [--plugin PATH] [--seconds N] [--callers N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include "bench/support/demo_rig.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "tools/host_simulator/rpc_error.h"

namespace hs = vontra::tools::host_simulator;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using Footprint = hs::PluginProcess::Footprint;

void PrintFigures(const char* when, const Footprint& f) {
  std::printf("  %-7s threads %4lld   descriptors %4lld (%lld sockets, %lld pipes, %lld events)   RSS %7.1f MiB\n",
              when, static_cast<long long>(f.threads), static_cast<long long>(f.descriptors),
              static_cast<long long>(f.sockets), static_cast<long long>(f.pipes),
              static_cast<long long>(f.event_descriptors), static_cast<double>(f.rss_bytes) / (1 << 20));
}

void PrintThreadNames(const Footprint& f) {
  std::string names;
  for (const auto& [name, n] : f.thread_names) names += fmt::format("{}{} {}", names.empty() ? "" : ", ", n, name);
  std::printf("          threads by name: %s\n", names.c_str());
}

enum class Kind { QueryArrow, QueryJson, CheckHealth, CollectMetrics, GivenUp, Count };

constexpr const char* kKindNames[] = {"QueryData (Arrow)", "QueryData (JSON)", "CheckHealth", "CollectMetrics",
                                      "QueryData given up"};

struct Tally {
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> errors{0};
  std::atomic<std::size_t> cancelled{0};
  std::atomic<std::size_t> late{0};  // answered in time with the deadline's failure of the query
};

// A query whose deadline passes while the plugin runs it fails on its own, inside an answer that
// can still reach the host before the host's gRPC sees the deadline: the caller's deadline, with
// source "downstream" (it is not the plugin's failure), status 504 (a timeout) and no frame.
constexpr char kDeadlineFailure[] = "failed to execute query: context deadline exceeded";
bool FailedAtTheDeadline(const pluginv2::DataResponse& r) {
  return r.error() == kDeadlineFailure && r.status() == 504 && r.errorsource() == "downstream" && r.frames_size() == 0;
}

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
          auto it = resp->responses().find("A");
          if (it != resp->responses().end() && FailedAtTheDeadline(it->second)) {
            ++tally.late;
          } else if (!query_ok(resp)) {
            note_error(kind, it == resp->responses().end()
                                 ? std::string("an answer without the query")
                                 : fmt::format("an answer without its frame: status {}, source \"{}\", error \"{}\"",
                                               it->second.status(), it->second.errorsource(), it->second.error()));
          }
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
  auto read = [&host] {
    auto f = host.process().ReadFootprint();
    return f.ok() ? *f : Footprint{};
  };
  const Footprint before = read();

  std::atomic<bool> stop{false};
  Footprint peak = before;
  std::thread sampler([&] {
    for (int tick = 0; !stop; ++tick) {
      const Footprint now = read();
      peak.threads = std::max(peak.threads, now.threads);
      peak.descriptors = std::max(peak.descriptors, now.descriptors);
      peak.sockets = std::max(peak.sockets, now.sockets);
      peak.pipes = std::max(peak.pipes, now.pipes);
      peak.event_descriptors = std::max(peak.event_descriptors, now.event_descriptors);
      peak.rss_bytes = std::max(peak.rss_bytes, now.rss_bytes);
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
  const Footprint after = read();

  std::printf("Mixed load: %d callers for %d s, settings changed every 0.5 s (%lld instances)\n", callers, seconds,
              static_cast<long long>(updated_ms.load()));
  std::size_t errors = 0;
  for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
    const Tally& t = tallies[static_cast<std::size_t>(k)];
    errors += t.errors;
    std::printf("  %-20s %8zu calls  %6zu errors", kKindNames[k], t.calls.load(), t.errors.load());
    if (k == static_cast<int>(Kind::GivenUp)) {
      std::printf("  %6zu cancelled  %6zu failed at the deadline", t.cancelled.load(), t.late.load());
    }
    std::printf("\n");
  }
  if (tallies[static_cast<std::size_t>(Kind::GivenUp)].late > 0) {
    std::printf("  failed at the deadline: the query's answer \"%s\", status 504, source downstream\n",
                kDeadlineFailure);
  }
  PrintFigures("before", before);
  PrintFigures("peak", peak);
  PrintFigures("after", after);
  if (!first_error.empty()) std::printf("  first error: %s\n", first_error.c_str());

  // "Back near the start" allows what gRPC's pools keep once they have grown under load, all of it
  // bounded by the number of cores and none of it by the number of calls or instances:
  // - gRPC's executor grows to twice the cores ("default-executo") and keeps its threads;
  // - the server keeps up to MaxIdleThreads threads waiting for calls ("grpcpp_sync_ser"); each
  //   keeps the completion queue of its gateway calls, with one event descriptor, and the server's
  //   completion queue keeps one wake-up event descriptor for every thread that waited on it at
  //   once;
  // - gRPC starts timer threads ("grpc_global_tim") as timers pile up and keeps a few.
  // Beyond that, four descriptors of connections still closing. A replaced instance's gateway
  // connection or thread that outlived it would pass these bounds within a few seconds of load
  // (two instances a second). The resident set should be within a quarter (or 16 MiB) of where it
  // began.
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  const long long idle = vontra::sdk::backend::grpcplugin::MaxIdleThreads();
  const long long most_descriptors = before.descriptors + 2 * idle + 4;
  const long long most_threads = before.threads + 2 * cores + idle + 8;
  const bool descriptors_back = after.descriptors <= most_descriptors;
  const bool threads_back = after.threads <= most_threads;
  const bool rss_back = after.rss_bytes <= std::max(before.rss_bytes * 5 / 4, before.rss_bytes + (16 << 20));
  if (!descriptors_back || !threads_back) PrintThreadNames(after);
  std::printf(
      "  errors other than cancellations and deadline failures: %zu; descriptors back (at most %lld): %s; "
      "threads back (at most %lld): %s; RSS back: %s\n",
      errors, most_descriptors, descriptors_back ? "yes" : "NO", most_threads, threads_back ? "yes" : "NO",
      rss_back ? "yes" : "NO");

  auto stopped = rig.StopPlugin();
  if (!stopped.ok()) return Fail(stopped.error().Message());
  if (*stopped != 0) return Fail(fmt::format("the plugin exited with status {}", *stopped));
  // The resident set is reported, not enforced: what the allocator keeps in its per-thread arenas
  // after a burst of threads is not the plugin's to give back (with MALLOC_ARENA_MAX=2 in the
  // plugin's environment it comes back).
  return errors == 0 && descriptors_back && threads_back ? 0 : 1;
}
