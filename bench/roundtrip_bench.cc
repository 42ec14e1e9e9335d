// Round trips through the running plugin, measured from the host's side of its socket: QueryData
// calls answered by the demo gateway with a 10-row result, and bare gRPC health checks on the
// same connection, each at 1 and at 16 concurrent callers (calls per second, p50 and p99); the
// same over a multiplexed session, against the socket's p50; then the plugin's peak resident set
// after 10,000 and after 100,000 queries.
//
//   roundtrip_bench [--plugin PATH] [--seconds N] [--format arrow|json] [--queries N] [--rss-every N]
//                   [--rss-call query|health|ping]
//
// --rss-every prints the plugin's resident set every N calls of the RSS run, to tell a steady
// growth from a step; --rss-call makes that run use health checks (through the handler chain and
// the instance) or bare gRPC pings instead of queries, to tell where a growth comes from.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "sdk/data/frame.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/host_simulator/frame_text.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace dg = vontra::tools::demo_gateway;
namespace hs = vontra::tools::host_simulator;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char kTenRows[] = "select host, ts, value from demo.metrics where host = 'host-a' limit 10";

struct Figures {
  std::size_t calls = 0;
  std::size_t failures = 0;
  double seconds = 0;
  double p50_us = 0;
  double p99_us = 0;
  double per_second() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// Runs `call` on `callers` threads for `duration`; each call's latency is kept.
template <class Call>
Figures Measure(int callers, std::chrono::milliseconds duration, Call call) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(callers));
  std::vector<std::size_t> failures(static_cast<std::size_t>(callers), 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + duration;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = latencies[static_cast<std::size_t>(t)];
      mine.reserve(200'000);
      while (!go) std::this_thread::yield();
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const bool ok = call();
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!ok) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  for (auto n : failures) f.failures += n;
  f.calls = all.size();
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    f.p50_us = all[all.size() / 2];
    f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

// Runs `count` calls spread over `callers` threads.
template <class Call>
std::size_t RunCount(int callers, std::size_t count, Call call) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < count) {
        if (!call()) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  return failed;
}

void PrintRow(const char* what, int callers, const Figures& f) {
  std::printf("%-22s %2d caller%s  %9.0f calls/s   p50 %8.1f us   p99 %8.1f us   (%zu calls%s)\n", what, callers,
              callers == 1 ? " " : "s", f.per_second(), f.p50_us, f.p99_us, f.calls,
              f.failures ? fmt::format(", {} FAILED", f.failures).c_str() : "");
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "roundtrip_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = VONTRA_PLUGIN_BINARY;
  int seconds = 3;
  std::size_t total_queries = 100'000;
  pluginv2::DataFrameFormat format = pluginv2::ARROW;
  std::size_t rss_every = 0;
  std::string rss_call = "query";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--plugin" && value) {
      plugin = value;
    } else if (arg == "--seconds" && value) {
      seconds = std::max(1, std::atoi(value));
    } else if (arg == "--queries" && value) {
      total_queries = std::max<std::size_t>(10'000, std::strtoull(value, nullptr, 10));
    } else if (arg == "--rss-call" && value &&
               (std::string(value) == "query" || std::string(value) == "health" || std::string(value) == "ping")) {
      rss_call = value;
    } else if (arg == "--rss-every" && value) {
      rss_every = std::strtoull(value, nullptr, 10);
    } else if (arg == "--format" && value) {
      format = std::string(value) == "json" ? pluginv2::JSON : pluginv2::ARROW;
    } else {
      std::fprintf(stderr,
                   "usage: roundtrip_bench [--plugin PATH] [--seconds N] [--format arrow|json] [--queries N] "
                   "[--rss-every N] [--rss-call query|health|ping]\n");
      return 2;
    }
    ++i;
  }

  // The demo gateway in this process, over TLS with a token, as the demo runs it.
  char dir_pattern[] = "/tmp/vontra-bench-XXXXXX";
  if (::mkdtemp(dir_pattern) == nullptr) return Fail("mkdtemp failed");
  const std::string dir = dir_pattern;
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } remove_dir{dir};
  auto tls = dg::GenerateTlsFiles(dir);
  if (!tls.ok()) return Fail(tls.error().Message());
  auto engine = std::make_shared<dg::CqlEngine>();
  if (auto err = dg::LoadSampleKeyspace(*engine)) return Fail(err.Message());
  const std::string token = "bench-token";
  dg::GatewayServer::Options gopts;
  gopts.tls = *tls;
  gopts.token = token;
  auto gateway = dg::GatewayServer::Start(engine, std::move(gopts));
  if (!gateway.ok()) return Fail(gateway.error().Message());

  hs::PluginHost::Options hopts;
  hopts.binary = plugin;
  hopts.env.emplace_back("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", tls->ca_cert);
  hopts.keep_stderr = false;  // its log lines are read and dropped, as a host at warn level would
  auto host = hs::PluginHost::Start(hopts);
  if (!host.ok()) return Fail("starting the plugin: " + host.error().Message());
  hs::PluginHost& h = **host;

  hs::HostIdentity identity;
  hs::DataSourceConfig ds;
  ds.json_data = fmt::format(R"({{"uri":"{}"}})", (*gateway)->target());
  ds.secrets["token"] = token;
  const hs::QuerySpec q{.ref_id = std::string("A"),
                        .json = fmt::format(R"({{"rawSql":"{}","format":"table"}})", kTenRows),
                        .from_ms = dg::kMetricsStartMillis,
                        .to_ms = dg::kMetricsStartMillis + 3'600'000,
                        .interval_ms = 0,
                        .max_data_points = 0,
                        .query_type = {}};
  const auto request = hs::MakeQueryDataRequest(identity, ds, {q}, format);

  // The whole path must work before anything is timed: one answer with one 10-row frame.
  {
    auto json_req = hs::MakeQueryDataRequest(identity, ds, {q}, pluginv2::JSON);
    auto resp = h.QueryData(json_req);
    if (!resp.ok()) return Fail("QueryData does not work end to end yet: " + resp.error().Message());
    auto it = resp->responses().find("A");
    if (it == resp->responses().end()) return Fail("QueryData answered without a response for A");
    if (!it->second.error().empty()) return Fail("QueryData answered A with an error: " + it->second.error());
    auto frames = hs::DecodeJsonFrames(it->second);
    if (!frames.ok() || frames->size() != 1 || (*frames)[0]->Rows() != 10) {
      return Fail("QueryData did not answer with one 10-row frame");
    }
  }

  auto query_on = [&](hs::PluginHost& host) {
    auto resp = host.QueryData(request);
    if (!resp.ok()) return false;
    auto it = resp->responses().find("A");
    return it != resp->responses().end() && it->second.error().empty() && it->second.frames_size() == 1;
  };
  std::atomic<std::size_t> queries{1};
  auto query_call = [&] {
    ++queries;
    return query_on(h);
  };
  auto ping_call = [&] { return !h.Ping(); };
  const auto health_request = hs::MakeCheckHealthRequest(identity, ds);
  // The RSS run counts its calls in `queries` whatever they are.
  auto rss_run_call = [&] {
    if (rss_call == "query") return query_call();
    ++queries;
    if (rss_call == "ping") return ping_call();
    auto resp = h.CheckHealth(health_request);
    return resp.ok() && resp->status() == pluginv2::CheckHealthResponse::OK;
  };

  // Warm both paths (connections, instance, allocator) before timing.
  RunCount(16, 2'000, query_call);
  RunCount(16, 2'000, ping_call);
  (*gateway)->ClearCalls();

  const auto duration = std::chrono::milliseconds(seconds * 1000);
  std::printf("Round trips over the plugin's socket (%s frames, %d s per row, demo gateway with a 10-row result)\n",
              format == pluginv2::ARROW ? "Arrow" : "JSON", seconds);
  Figures results[2][2];
  int row = 0;
  for (int callers : {1, 16}) {
    results[0][row] = Measure(callers, duration, ping_call);
    PrintRow("Health check (gRPC)", callers, results[0][row]);
    (*gateway)->ClearCalls();
    results[1][row] = Measure(callers, duration, query_call);
    PrintRow("QueryData (10 rows)", callers, results[1][row]);
    (*gateway)->ClearCalls();
    ++row;
  }
  for (int r = 0; r < 2; ++r) {
    const double ratio = results[1][r].p50_us / std::max(1.0, results[0][r].p50_us);
    std::printf("QueryData p50 / health p50 at %2d caller%s: %.2f (target: at most 4)\n", r == 0 ? 1 : 16,
                r == 0 ? " " : "s", ratio);
  }

  // The same calls through a second plugin process over a multiplexed session, in the same run.
  {
    hopts.multiplex = true;
    auto mux = hs::PluginHost::Start(hopts);
    if (!mux.ok()) return Fail("starting the multiplexed plugin: " + mux.error().Message());
    hs::PluginHost& m = **mux;
    auto mux_query = [&] { return query_on(m); };
    auto mux_ping = [&] { return !m.Ping(); };
    RunCount(16, 2'000, mux_query);
    RunCount(16, 2'000, mux_ping);
    (*gateway)->ClearCalls();
    std::printf("Round trips over a multiplexed session (one connection, a yamux stream per gRPC connection)\n");
    row = 0;
    for (int callers : {1, 16}) {
      const Figures ping = Measure(callers, duration, mux_ping);
      PrintRow("Health check (gRPC)", callers, ping);
      (*gateway)->ClearCalls();
      const Figures query = Measure(callers, duration, mux_query);
      PrintRow("QueryData (10 rows)", callers, query);
      (*gateway)->ClearCalls();
      std::printf("session / socket p50 at %2d caller%s: health %.2f, QueryData %.2f (goal: at most 1.2)\n", callers,
                  callers == 1 ? " " : "s", ping.p50_us / std::max(1.0, results[0][row].p50_us),
                  query.p50_us / std::max(1.0, results[1][row].p50_us));
      ++row;
    }
    auto stopped = m.Stop();
    if (!stopped.ok() || *stopped != 0) return Fail("the multiplexed plugin did not stop cleanly");
  }

  // Peak RSS of the plugin after 10,000 and after the full count of queries since it started.
  std::size_t failed = 0;
  auto run_to = [&](std::size_t target) {
    while (queries < target) {
      const std::size_t step = rss_every > 0 ? std::min<std::size_t>(rss_every, 10'000) : 10'000;
      failed += RunCount(16, std::min<std::size_t>(target - queries, step), rss_run_call);
      (*gateway)->ClearCalls();
      if (rss_every > 0 && queries % rss_every < step) {
        auto rss = h.process().RssBytes();
        auto peak = h.process().PeakRssBytes();
        if (rss.ok() && peak.ok()) {
          std::printf("  after %7zu calls: RSS %.1f MiB, peak %.1f MiB\n", queries.load(),
                      static_cast<double>(*rss) / (1 << 20), static_cast<double>(*peak) / (1 << 20));
        }
      }
    }
  };
  run_to(10'000);
  auto rss_10k = h.process().PeakRssBytes();
  run_to(total_queries);
  auto rss_full = h.process().PeakRssBytes();
  if (!rss_10k.ok() || !rss_full.ok()) return Fail("cannot read the plugin's peak RSS");
  const double growth = 100.0 * static_cast<double>(*rss_full - *rss_10k) / static_cast<double>(*rss_10k);
  std::printf("Plugin peak RSS: %.1f MiB after 10,000 %s, %.1f MiB after %zu (%+.1f%%; target: at most +10%%)%s\n",
              static_cast<double>(*rss_10k) / (1 << 20),
              rss_call == "query" ? "queries" : rss_call == "ping" ? "calls (pings after the timed runs)"
                                                                   : "calls (health checks after the timed runs)",
              static_cast<double>(*rss_full) / (1 << 20),
              queries.load(), growth, failed ? fmt::format(", {} calls FAILED", failed).c_str() : "");

  auto stopped = h.Stop();
  if (!stopped.ok()) return Fail(stopped.error().Message());
  if (*stopped != 0) return Fail(fmt::format("the plugin exited with status {}", *stopped));
  return 0;
}
