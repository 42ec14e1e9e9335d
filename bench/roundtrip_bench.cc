// Round trips through the running plugin, measured from the host's side of its socket, beside the
// floors they are held against, all in one run:
//   - grpc.health Check on the plugin, and the bare ping: the same call on the floor below, which
//     answers at once over the same kind of socket, at 1 and 16 callers;
//   - the direct call to the demo gateway (TLS, token) of the statement the queries run;
//   - QueryData answered by the demo gateway with a 10-row result, at 1, 4, 16 and 64 callers;
//   - the same calls on a bare server whose QueryData only makes that gateway call (bench/floor),
//     at 1, 4, 16 and 64 callers, three ways: synchronous with gRPC's default threading, synchronous
//     with the plugin's idle-thread setting, and on gRPC's callback API; the fastest of the three
//     is the floor at each count, and the cheapest at one caller the floor's CPU per query.
// From these: the plugin's own cost per query (its p50 less the floor's bare ping and the gateway
// call), its CPU per query against the floor's, and its throughput as a share of the floor's.
// Then the ping, QueryData and a 1 MiB request through a second plugin over a multiplexed session,
// beside the socket; QueryData through a plugin that traces every call to a local collector,
// against the untraced p50, and with the export queue full; then the plugin's peak resident set
// after 10,000 and after 100,000 queries. Only successful calls are counted; a run in which any
// call failed prints its figures, meets no goal and exits with a failure.
//
//   roundtrip_bench [--plugin PATH] [--seconds N] [--format arrow|json] [--queries N] [--rss-every N]
//                   [--rss-call query|health|ping] [--profile SECONDS [--profile-callers N]]
//
// --profile prints the process IDs of the plugin and the floors, then runs only QueryData for
// SECONDS on each in turn (at one caller, and at N callers too with --profile-callers), with its
// CPU per query, so that a profiler or strace can be attached to one of them meanwhile.
// --rss-every prints the plugin's resident set every N calls of the RSS run, to tell a steady
// growth from a step; --rss-call makes that run use health checks (through the handler chain and
// the instance) or bare gRPC pings instead of queries, to tell where a growth comes from.
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "bench/support/cpu_steal.h"
#include "bench/support/demo_rig.h"
#include "bench/support/goal.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/data/frame.h"
#include "stargate/stargate.grpc.pb.h"
#include "tools/host_simulator/frame_text.h"
#include "tools/host_simulator/plugin_process.h"
#include "tools/otlp_receiver/otlp_receiver.h"

namespace hs = vontra::tools::host_simulator;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Figures {
  std::size_t calls = 0;  // the successful ones
  std::size_t failures = 0;
  double seconds = 0;
  double p50_us = 0;
  double p99_us = 0;
  double per_second() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// Runs `call` on `callers` threads for `duration`. Only the calls that succeeded count towards the
// rate and the percentiles: a call that fails fast would otherwise make the run look faster.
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
        if (ok) {
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        } else {
          ++failures[static_cast<std::size_t>(t)];
        }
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

// Calls that failed in any run of this program; any makes it exit with a failure.
std::size_t failed_calls = 0;

void PrintRow(const char* what, int callers, const Figures& f) {
  failed_calls += f.failures;
  std::printf("%-42s %2d caller%s  %9.0f calls/s   p50 %8.1f us   p99 %8.1f us   (%zu calls%s)\n", what, callers,
              callers == 1 ? " " : "s", f.per_second(), f.p50_us, f.p99_us, f.calls,
              f.failures ? fmt::format(", {} FAILED", f.failures).c_str() : "");
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "roundtrip_bench: %s\n", why.c_str());
  return 1;
}

// User and system CPU time the process has used so far, in microseconds.
double CpuMicros(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const vontra::bench::StealMeter steal;
  std::string plugin = VONTRA_PLUGIN_BINARY;
  int seconds = 3;
  auto duration_of = [](int s) { return std::chrono::milliseconds(s * 1000); };
  std::size_t total_queries = 100'000;
  pluginv2::DataFrameFormat format = pluginv2::ARROW;
  std::size_t rss_every = 0;
  std::string rss_call = "query";
  int profile_seconds = 0;
  int profile_callers = 1;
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
    } else if (arg == "--profile" && value) {
      profile_seconds = std::max(1, std::atoi(value));
    } else if (arg == "--profile-callers" && value) {
      profile_callers = std::max(1, std::atoi(value));
    } else if (arg == "--format" && value) {
      format = std::string(value) == "json" ? pluginv2::JSON : pluginv2::ARROW;
    } else {
      std::fprintf(stderr,
                   "usage: roundtrip_bench [--plugin PATH] [--seconds N] [--format arrow|json] [--queries N] "
                   "[--rss-every N] [--rss-call query|health|ping] [--profile SECONDS [--profile-callers N]]\n");
      return 2;
    }
    ++i;
  }

  auto started = vontra::bench::DemoRig::Start(plugin);
  if (!started.ok()) return Fail(started.error().Message());
  vontra::bench::DemoRig& rig = **started;
  hs::PluginHost& h = rig.host();
  auto* gateway = &rig.gateway();
  const hs::HostIdentity& identity = rig.identity();
  const hs::DataSourceConfig& ds = rig.data_source();
  const hs::QuerySpec q = vontra::bench::DemoRig::TenRowQuery();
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
  gateway->ClearCalls();

  // The direct call to the gateway, as the plugin makes it: TLS, the token, the same statement.
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = ReadFile(rig.tls().ca_cert);
  auto gateway_stub = stargate::Stargate::NewStub(grpc::CreateChannel(gateway->target(), grpc::SslCredentials(ssl)));
  auto direct_call = [&] {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    ctx.AddMetadata("x-cassandra-token", rig.token());
    stargate::Query query;
    query.set_cql(vontra::bench::kTenRows);
    stargate::Response answer;
    return gateway_stub->ExecuteQuery(&ctx, query, &answer).ok();
  };

  // The floors: bare servers making the same gateway call, each on a socket of its own. The
  // synchronous one runs twice, with gRPC's default threading and with the plugin's setting (as
  // many idle threads as cores, at least 4); a third serves gRPC's callback API, its gateway call
  // made with the callback stub. At each number of callers the fastest of them is the floor, and
  // the one that costs least is the floor's CPU per query.
  struct FloorServer {
    std::string setting;
    std::unique_ptr<hs::PluginProcess> process;
    std::unique_ptr<pluginv2::Data::Stub> data;
    std::unique_ptr<grpc::health::v1::Health::Stub> health;
  };
  const int plugin_idle_threads = vontra::sdk::backend::grpcplugin::MaxIdleThreads();
  auto start_floor = [&](const std::string& name, std::string setting,
                         std::vector<std::string> extra_args) -> vontra::sdk::errors::Result<FloorServer> {
    const std::string socket = h.socket_dir() + "/" + name + ".sock";
    hs::PluginProcess::Options options;
    options.binary = VONTRA_FLOOR_BINARY;
    options.args = {"--socket",        socket,    "--gateway", gateway->target(), "--ca",
                    rig.tls().ca_cert, "--token", rig.token(), "--cql",           vontra::bench::kTenRows};
    options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
    auto process = hs::PluginProcess::Start(std::move(options));
    if (!process.ok()) return process.error();
    if (auto line = (*process)->ReadFirstLine(10s); !line.ok()) return line.error();
    FloorServer floor;
    floor.setting = std::move(setting);
    floor.process = std::move(*process);
    // The channel the host simulator opens to the plugin: the same socket kind and arguments.
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    auto channel = grpc::CreateCustomChannel("unix:" + socket, grpc::InsecureChannelCredentials(), args);
    floor.data = pluginv2::Data::NewStub(channel);
    floor.health = grpc::health::v1::Health::NewStub(channel);
    return floor;
  };
  std::vector<FloorServer> floors;
  for (auto& [name, setting, args] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
           {"floor-default", "gRPC default", {}},
           {"floor-idle",
            fmt::format("{} idle thr.", plugin_idle_threads),
            {"--max-pollers", std::to_string(plugin_idle_threads)}},
           {"floor-callback", "callback API", {"--callback"}}}) {
    auto floor = start_floor(name, setting, args);
    if (!floor.ok()) return Fail("starting the floor server: " + floor.error().Message());
    floors.push_back(std::move(*floor));
  }
  auto floor_call_on = [&](FloorServer& floor) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 30s);
    pluginv2::QueryDataResponse resp;
    if (!floor.data->QueryData(&ctx, request, &resp).ok()) return false;
    auto it = resp.responses().find("A");
    return it != resp.responses().end() && it->second.frames_size() == 1;
  };
  // The bare ping: the floor's grpc.health Check, which answers at once, as the host pings the plugin.
  auto floor_ping_on = [&](FloorServer& floor) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 30s);
    grpc::health::v1::HealthCheckRequest req;
    req.set_service("plugin");
    grpc::health::v1::HealthCheckResponse resp;
    return floor.health->Check(&ctx, req, &resp).ok() &&
           resp.status() == grpc::health::v1::HealthCheckResponse::SERVING;
  };
  for (auto& floor : floors) {
    if (!floor_call_on(floor)) return Fail("the floor server (" + floor.setting + ") does not answer");
  }
  if (!direct_call()) return Fail("the gateway does not answer");
  for (auto& floor : floors) {
    RunCount(16, 2'000, [&] { return floor_call_on(floor); });
    RunCount(16, 2'000, [&] { return floor_ping_on(floor); });
  }
  RunCount(16, 2'000, direct_call);
  gateway->ClearCalls();

  // CPU per query over `duration` at `callers`: the figures and the process's CPU time per call.
  auto cpu_per_query_of = [&](pid_t pid, const std::string& what, int callers, auto call) {
    const double before = CpuMicros(pid);
    const Figures f = Measure(callers, duration_of(seconds), call);
    PrintRow(what.c_str(), callers, f);
    gateway->ClearCalls();
    return std::pair<Figures, double>(f, (CpuMicros(pid) - before) / std::max<double>(1, f.calls));
  };
  auto floor_label = [](const FloorServer& floor) { return "QueryData 10 rows (floor, " + floor.setting + ")"; };

  // For a profiler or strace to attach to: the processes' IDs, then QueryData on the plugin and on
  // each floor in turn, with CPU per query, and nothing else.
  if (profile_seconds > 0) {
    std::printf("plugin pid %d\n", h.process().pid());
    for (const auto& floor : floors) std::printf("floor pid %d (%s)\n", floor.process->pid(), floor.setting.c_str());
    std::fflush(stdout);
    seconds = profile_seconds;
    for (int callers : {1, profile_callers}) {
      auto report = [](double cpu) {
        std::printf("  CPU per query %.0f us\n", cpu);
        std::fflush(stdout);
      };
      report(cpu_per_query_of(h.process().pid(), "QueryData 10 rows (plugin)", callers, query_call).second);
      for (auto& floor : floors) {
        report(cpu_per_query_of(floor.process->pid(), floor_label(floor), callers, [&] {
                 return floor_call_on(floor);
               }).second);
      }
      if (profile_callers == 1) break;
    }
    return 0;
  }

  const auto duration = duration_of(seconds);
  std::printf("Round trips over the plugin's socket (%s frames, %d s per row, demo gateway with a 10-row result)\n",
              format == pluginv2::ARROW ? "Arrow" : "JSON", seconds);
  auto timed = [&](const char* what, int callers, auto call) {
    Figures f = Measure(callers, duration, call);
    PrintRow(what, callers, f);
    gateway->ClearCalls();
    return f;
  };
  // The plugin's own health Check passes its tracing, metrics and recovery layers: it is printed
  // for comparison, but the bare ping is the floors' (the fastest of them).
  const Figures plugin_ping1 = timed("grpc.health Check (plugin)", 1, ping_call);
  const Figures plugin_ping16 = timed("grpc.health Check (plugin)", 16, ping_call);
  auto bare_ping = [&](int callers) {
    Figures fastest;
    for (auto& floor : floors) {
      const Figures f = timed(("bare ping: floor health Check, " + floor.setting).c_str(), callers,
                              [&] { return floor_ping_on(floor); });
      if (fastest.calls == 0 || f.p50_us < fastest.p50_us) fastest = f;
    }
    return fastest;
  };
  const Figures ping1 = bare_ping(1);
  const Figures ping16 = bare_ping(16);
  const Figures direct1 = timed("Gateway ExecuteQuery, direct", 1, direct_call);
  // CPU per query at one caller: the plugin's, and the floor's with the setting that costs it less.
  const auto [query1, cpu_per_query] = cpu_per_query_of(h.process().pid(), "QueryData 10 rows (plugin)", 1, query_call);
  double floor_cpu_per_query = 0;
  std::string cheapest_floor;
  std::string floor_cpu_each;
  for (auto& floor : floors) {
    const double cpu =
        cpu_per_query_of(floor.process->pid(), floor_label(floor), 1, [&] { return floor_call_on(floor); }).second;
    floor_cpu_each += fmt::format("{}{} {:.0f} us", floor_cpu_each.empty() ? "" : ", ", floor.setting, cpu);
    if (cheapest_floor.empty() || cpu < floor_cpu_per_query) {
      floor_cpu_per_query = cpu;
      cheapest_floor = floor.setting;
    }
  }
  constexpr int kCallers[] = {4, 16, 64};
  Figures plugin_at[3], floor_at[3];
  std::string floor_setting[3];
  for (int i = 0; i < 3; ++i) {
    plugin_at[i] = timed("QueryData 10 rows (plugin)", kCallers[i], query_call);
    for (auto& floor : floors) {
      const Figures f = timed(floor_label(floor).c_str(), kCallers[i], [&] { return floor_call_on(floor); });
      if (floor_setting[i].empty() || f.per_second() > floor_at[i].per_second()) {
        floor_at[i] = f;
        floor_setting[i] = floor.setting;
      }
    }
  }
  for (auto& floor : floors) floor.process->Kill();

  std::printf("QueryData p50 / bare ping p50 at  1 caller : %.2f\n", query1.p50_us / std::max(1.0, ping1.p50_us));
  std::printf("QueryData p50 / bare ping p50 at 16 callers: %.2f\n",
              plugin_at[1].p50_us / std::max(1.0, ping16.p50_us));
  std::printf("plugin health Check p50 less the bare ping's: %.1f us at 1 caller, %.1f us at 16\n",
              plugin_ping1.p50_us - ping1.p50_us, plugin_ping16.p50_us - ping16.p50_us);
  std::printf("plugin CPU per query: %.0f us, the floor's %.0f us (%s; each floor: %s)\n", cpu_per_query,
              floor_cpu_per_query, cheapest_floor.c_str(), floor_cpu_each.c_str());
  for (int i = 0; i < 3; ++i) {
    std::printf("throughput at %2d callers: the fastest floor is the one with %s\n", kCallers[i],
                floor_setting[i].c_str());
  }
  // The plugin's own cost: what its query takes beyond a bare round trip over the same kind of
  // socket and the gateway call it makes.
  const double own_cost = query1.p50_us - ping1.p50_us - direct1.p50_us;
  std::printf("own cost per query: %.0f us (p50 %.0f less bare ping %.0f and gateway call %.0f)\n", own_cost,
              query1.p50_us, ping1.p50_us, direct1.p50_us);
  // A run with failed calls meets no goal: its figures leave those calls out.
  const bool clean = failed_calls == 0;
  vontra::bench::PrintGoal("own cost per 10-row QueryData", fmt::format("{:.0f} us", own_cost), "at most 100 us",
                           clean && own_cost <= 100);
  const double cpu_ratio = cpu_per_query / std::max(1.0, floor_cpu_per_query);
  vontra::bench::PrintGoal("plugin CPU per query / the floor's", fmt::format("{:.2f}x", cpu_ratio), "at most 1.3x",
                           clean && cpu_ratio <= 1.3);
  for (int i = 0; i < 3; ++i) {
    const double share = plugin_at[i].per_second() / std::max(1.0, floor_at[i].per_second());
    vontra::bench::PrintGoal(fmt::format("throughput / fair floor's at {} callers", kCallers[i]),
                             fmt::format("{:.2f}", share), "at least 0.90", clean && share >= 0.90);
  }

  // The same calls through a second plugin process over a multiplexed session, each row timed
  // right beside the same row over the first plugin's socket: the bare ping, QueryData, and a
  // 1 MiB request (no queries, a padding header) that moves four windows of the session.
  {
    auto mux = rig.StartHost(/*multiplex=*/true);
    if (!mux.ok()) return Fail("starting the multiplexed plugin: " + mux.error().Message());
    hs::PluginHost& m = **mux;
    auto mib_request = hs::MakeQueryDataRequest(identity, ds, {}, format);
    hs::PadToSize(mib_request, 1 << 20);
    auto mib_on = [&](hs::PluginHost& host) {
      auto resp = host.QueryData(mib_request);
      return resp.ok() && resp->responses().empty();
    };
    auto mux_query = [&] { return query_on(m); };
    auto mux_ping = [&] { return !m.Ping(); };
    auto mux_mib = [&] { return mib_on(m); };
    auto socket_mib = [&] { return mib_on(h); };
    RunCount(16, 2'000, mux_query);
    RunCount(16, 2'000, mux_ping);
    RunCount(16, 200, mux_mib);
    RunCount(16, 200, socket_mib);
    gateway->ClearCalls();
    std::printf("Round trips over a multiplexed session (one connection, a yamux stream per gRPC connection)\n");
    for (int callers : {1, 16}) {
      const Figures ping_socket = timed("grpc.health Check, bare ping (socket)", callers, ping_call);
      const Figures ping = timed("grpc.health Check, bare ping (session)", callers, mux_ping);
      const Figures query_socket = timed("QueryData 10 rows (socket)", callers, query_call);
      const Figures query = timed("QueryData 10 rows (session)", callers, mux_query);
      const Figures mib_socket = timed("QueryData 1 MiB request (socket)", callers, socket_mib);
      const Figures mib = timed("QueryData 1 MiB request (session)", callers, mux_mib);
      std::printf(
          "session / socket p50 at %2d caller%s: health %.2f, QueryData %.2f, 1 MiB request %.2f (goal: at most 1.2 "
          "for QueryData and 1 MiB)\n",
          callers, callers == 1 ? " " : "s", ping.p50_us / std::max(1.0, ping_socket.p50_us),
          query.p50_us / std::max(1.0, query_socket.p50_us), mib.p50_us / std::max(1.0, mib_socket.p50_us));
    }
    auto stopped = m.Stop();
    if (!stopped.ok() || *stopped != 0) return Fail("the multiplexed plugin did not stop cleanly");
  }

  // Tracing: a second plugin that samples every call and exports to a collector in this process,
  // timed right beside the first (tracing off); then with a collector too slow to keep up, so that
  // the export queue is full and spans are dropped while calls go on.
  {
    auto receiver = vontra::tools::otlp_receiver::OtlpReceiver::Start(/*keep_requests=*/false);
    if (!receiver.ok()) return Fail(receiver.error().Message());
    std::atomic<std::size_t> dropped_notices{0};
    auto traced = rig.StartHost(/*multiplex=*/false,
                                {{"VT_INSTANCE_OTLP_ADDRESS", (*receiver)->target()},
                                 {"VT_INSTANCE_OTLP_SAMPLER_TYPE", "const"},
                                 {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "1"}},
                                [&](const hs::LogLine& line) {
                                  if (line.message.starts_with("Span export queue full")) ++dropped_notices;
                                });
    if (!traced.ok()) return Fail("starting the traced plugin: " + traced.error().Message());
    hs::PluginHost& th = **traced;
    auto traced_query = [&] { return query_on(th); };
    RunCount(16, 2'000, traced_query);
    gateway->ClearCalls();
    std::printf("Tracing (QueryData 10 rows; on: every call sampled and exported to a local collector)\n");
    for (int callers : {1, 16}) {
      const Figures off = timed("QueryData 10 rows, tracing off", callers, query_call);
      const Figures on = timed("QueryData 10 rows, tracing on", callers, traced_query);
      std::printf("tracing on p50 / off p50 at %2d caller%s: %.2f (goal: at most 1.10)\n", callers,
                  callers == 1 ? " " : "s", on.p50_us / std::max(1.0, off.p50_us));
    }
    (*receiver)->SetDelay(3s);
    timed("QueryData 10 rows, tracing on, export queue full", 16, traced_query);
    (*receiver)->SetDelay(0ms);
    auto stopped = th.Stop(10s);
    if (!stopped.ok() || *stopped != 0) return Fail("the traced plugin did not stop cleanly");
    std::printf("spans received %zu, notices of dropped spans %zu\n", (*receiver)->SpanCount(), dropped_notices.load());
  }

  // Peak RSS of the plugin after 10,000 and after the full count of queries since it started.
  std::size_t failed = 0;
  auto run_to = [&](std::size_t target) {
    while (queries < target) {
      const std::size_t step = rss_every > 0 ? std::min<std::size_t>(rss_every, 10'000) : 10'000;
      failed += RunCount(16, std::min<std::size_t>(target - queries, step), rss_run_call);
      gateway->ClearCalls();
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
              rss_call == "query"  ? "queries"
              : rss_call == "ping" ? "calls (pings after the timed runs)"
                                   : "calls (health checks after the timed runs)",
              static_cast<double>(*rss_full) / (1 << 20), queries.load(), growth,
              failed ? fmt::format(", {} calls FAILED", failed).c_str() : "");

  if (auto line = steal.Line(); !line.empty()) std::printf("%s\n", line.c_str());

  auto stopped = h.Stop();
  if (!stopped.ok()) return Fail(stopped.error().Message());
  if (*stopped != 0) return Fail(fmt::format("the plugin exited with status {}", *stopped));
  failed_calls += failed;
  if (failed_calls > 0)
    return Fail(fmt::format("{} calls failed; the figures above count only the others", failed_calls));
  return 0;
}
