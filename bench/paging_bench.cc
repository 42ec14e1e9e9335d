// Large results through the whole path: the built plugin, started as the host starts it, querying
// the demo gateway in this process. First the time of a 100,000-row query read page by page at a
// few page sizes against the same rows in one page (goal: the default page size at most 1.3x the
// single page); then, for 100,000 and 1,000,000 rows in both frame formats, the growth of the peak
// resident set of a plugin that has run no query, for that one query, against the bytes the
// gateway sent.
//
//   paging_bench [--plugin PATH] [--runs N] [--large-rows N]     (--runs 0: the peak RSS part alone)
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/goal.h"
#include "meridaldb/models/query_limits.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace dg = vontra::tools::demo_gateway;
namespace hs = vontra::tools::host_simulator;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kHosts = 10;
constexpr char kToken[] = "bench-token";

int Fail(const std::string& why) {
  std::fprintf(stderr, "paging_bench: %s\n", why.c_str());
  return 1;
}

// bench.<table> with `rows` rows of (host text, ts timestamp, value double), ten hosts.
vontra::sdk::errors::Error AddTable(dg::CqlEngine& engine, const std::string& table, int rows) {
  auto created = engine.Execute(
      fmt::format("CREATE TABLE bench.{} (host text, ts timestamp, value double, PRIMARY KEY ((host), ts))", table));
  if (!created.ok()) return created.error();
  std::vector<dg::Table::Row> all;
  all.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    dg::Table::Row row(3);
    row[0].set_string(fmt::format("host-{:02}", i % kHosts));
    row[1].set_int_(1'700'000'000'000LL + (i / kHosts) * 1000LL);
    row[2].set_double_(i * 0.25);
    all.push_back(std::move(row));
  }
  return engine.BulkInsert("bench", table, std::move(all));
}

vontra::sdk::errors::Result<std::unique_ptr<hs::PluginHost>> StartPlugin(const std::string& binary,
                                                                         const std::string& ca) {
  hs::PluginHost::Options opts;
  opts.binary = binary;
  opts.env.emplace_back("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", ca);
  opts.keep_stderr = false;
  return hs::PluginHost::Start(std::move(opts));
}

pluginv2::QueryDataRequest Request(const std::string& target, const std::string& table, long page_size,
                                   pluginv2::DataFrameFormat format) {
  hs::DataSourceConfig ds;
  ds.json_data = page_size > 0 ? fmt::format(R"({{"uri":"{}","pageSize":{}}})", target, page_size)
                               : fmt::format(R"({{"uri":"{}"}})", target);
  ds.secrets["token"] = kToken;
  hs::QuerySpec q;
  q.json = fmt::format(R"({{"rawSql":"select host, ts, value from bench.{}","format":"table"}})", table);
  q.to_ms = 1000;
  return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {q}, format);
}

// One query; false unless it answered with one frame and no error.
bool Query(hs::PluginHost& h, const pluginv2::QueryDataRequest& req, std::string* why = nullptr) {
  hs::CallOptions opts;
  opts.timeout = 60s;
  auto r = h.QueryData(req, opts);
  if (!r.ok()) {
    if (why) *why = r.error().Message();
    return false;
  }
  const auto& a = r->responses().at("A");
  if (!a.error().empty() || a.frames_size() != 1) {
    if (why) *why = a.error();
    return false;
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = VONTRA_PLUGIN_BINARY;
  int runs = 7;
  int large_rows = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--plugin") {
      plugin = argv[i + 1];
    } else if (arg == "--runs") {
      runs = std::max(0, std::atoi(argv[i + 1]));
    } else if (arg == "--large-rows") {
      large_rows = std::max(100'000, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: paging_bench [--plugin PATH] [--runs N] [--large-rows N]\n");
      return 2;
    }
  }
  if (argc % 2 == 0) return Fail("options come in pairs");

  char dir_pattern[] = "/tmp/vontra-paging-bench-XXXXXX";
  if (::mkdtemp(dir_pattern) == nullptr) return Fail("mkdtemp failed");
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } remove_dir{dir_pattern};
  auto tls = dg::GenerateTlsFiles(dir_pattern);
  if (!tls.ok()) return Fail(tls.error().Message());
  auto engine = std::make_shared<dg::CqlEngine>();
  if (auto r = engine->Execute("CREATE KEYSPACE bench WITH replication = {'class': 'SimpleStrategy', "
                               "'replication_factor': 1}");
      !r.ok()) {
    return Fail(r.error().Message());
  }
  if (auto err = AddTable(*engine, "rows_1k", 1'000)) return Fail(err.Message());
  if (auto err = AddTable(*engine, "rows_100k", 100'000)) return Fail(err.Message());
  if (auto err = AddTable(*engine, "rows_large", large_rows)) return Fail(err.Message());
  dg::GatewayServer::Options gopts;
  gopts.tls = *tls;
  gopts.token = kToken;
  auto gateway = dg::GatewayServer::Start(engine, std::move(gopts));
  if (!gateway.ok()) return Fail(gateway.error().Message());
  const std::string target = (*gateway)->target();

  // Time of one 100,000-row query by page size; the last is the whole result in one page.
  if (runs > 0) {
    auto host = StartPlugin(plugin, tls->ca_cert);
    if (!host.ok()) return Fail(host.error().Message());
    hs::PluginHost& h = **host;
    std::printf("100,000-row query through the plugin (Arrow), median of %d runs\n", runs);
    const long kDefault = static_cast<long>(vontra::meridaldb::models::kPageSize);
    std::vector<long> sizes = {1'000, kDefault, 20'000, 100'000};
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    double single = 0, paged = 0;
    for (long size : sizes) {
      const auto req = Request(target, "rows_100k", size, pluginv2::ARROW);
      std::string why;
      if (!Query(h, req, &why)) return Fail("the query failed: " + why);  // warm
      std::vector<double> ms;
      for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        if (!Query(h, req, &why)) return Fail("the query failed: " + why);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      const double m = Median(ms);
      if (size == 100'000) single = m;
      if (size == kDefault) paged = m;
      std::printf("  page size %7ld: %4ld pages  %8.1f ms%s\n", size, (100'000 + size - 1) / size, m,
                  size == kDefault ? "   (the default)" : "");
    }
    std::printf("paged (default page size) / one page: %.2fx (goal: at most 1.3x)\n\n", paged / single);
    auto stopped = h.Stop();
    if (!stopped.ok()) return Fail(stopped.error().Message());
  }

  // Peak RSS of a fresh plugin for one query, against the bytes on the wire from the gateway. The
  // baseline is the plugin as it starts, before any query: the instance, its gateway connection and
  // whatever the query path brings in count towards the query, as they do for a host's first one.
  // The 1,000-row query's own growth is printed first, apart, to show what every query starts with.
  std::printf("Peak RSS of the plugin for one query (default page size), against the gateway's bytes\n");
  struct FirstQuery {
    double wire_mib = 0;
    double growth_mib = 0;
    double ms = 0;
  };
  constexpr double kMiB = 1 << 20;
  auto first_query = [&](const std::string& table,
                         pluginv2::DataFrameFormat format) -> vontra::sdk::errors::Result<FirstQuery> {
    auto host = StartPlugin(plugin, tls->ca_cert);
    if (!host.ok()) return host.error();
    hs::PluginHost& h = **host;
    auto before = h.process().PeakRssBytes();
    (*gateway)->ClearCalls();
    const auto t0 = Clock::now();
    std::string why;
    if (!Query(h, Request(target, table, 0, format), &why)) return vontra::sdk::errors::New("the query failed: " + why);
    FirstQuery f;
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    auto peak = h.process().PeakRssBytes();
    if (!before.ok() || !peak.ok()) return vontra::sdk::errors::New("cannot read the plugin's peak RSS");
    f.wire_mib = static_cast<double>((*gateway)->AnsweredBytes()) / kMiB;
    f.growth_mib = static_cast<double>(*peak - *before) / kMiB;
    auto stopped = h.Stop();
    if (!stopped.ok()) return stopped.error();
    return f;
  };
  for (auto format : {pluginv2::ARROW, pluginv2::JSON}) {
    auto f = first_query("rows_1k", format);
    if (!f.ok()) return Fail(f.error().Message());
    std::printf("  %9d rows %-5s: wire %7.2f MiB  growth %7.1f MiB (what any first query starts with)\n", 1'000,
                format == pluginv2::ARROW ? "Arrow" : "JSON", f->wire_mib, f->growth_mib);
  }
  std::vector<std::pair<std::string, double>> goals;
  for (const auto& [table, rows] : {std::pair<std::string, int>{"rows_100k", 100'000}, {"rows_large", large_rows}}) {
    for (auto format : {pluginv2::ARROW, pluginv2::JSON}) {
      auto f = first_query(table, format);
      if (!f.ok()) return Fail(f.error().Message());
      const char* name = format == pluginv2::ARROW ? "Arrow" : "JSON";
      const double ratio = f->growth_mib / f->wire_mib;
      std::printf("  %9d rows %-5s: wire %7.1f MiB  growth %7.1f MiB (%.2fx the wire)  %8.1f ms\n", rows, name,
                  f->wire_mib, f->growth_mib, ratio, f->ms);
      goals.push_back({fmt::format("peak RSS growth / wire, {} rows {}", rows, name), ratio});
    }
  }
  std::printf("(growth: the plugin's peak RSS after the query less its peak before any query)\n");
  for (const auto& [what, ratio] : goals) {
    vontra::bench::PrintGoal(what, fmt::format("{:.2f}x", ratio), "at most 2x", ratio <= 2);
  }
  return 0;
}
