// Result-set conversion against the protobuf parse of the same gateway response, and the
// time-series shape (sort by time plus long-to-wide).
//
// Fixture: one gateway Response of 100,000 rows (about 4 MiB on the wire) with the columns ts
// (TIMESTAMP), host (TEXT, 10 or 1,000 hosts), value (DOUBLE) and count (BIGINT). Rows come grouped
// by host, as a table partitioned by host returns them, so the time-series conversion really sorts.
// The series are sampled either all at the same instants or each at instants of its own, with gaps.
// At the end the program prints the mean times of this run, the ratios of conversion to parse and
// of the time series to the table, and the allocations of one conversion of the numeric columns
// alone at two sizes (they must not grow with the rows).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/support/allocation_counter.h"
#include "bench/support/goal.h"
#include "meridaldb/plugin/framer.h"
#include "sdk/data/frame.h"
#include "sdk/data/reshape/frame_sorter.h"
#include "sdk/data/reshape/long_to_wide.h"
#include "stargate/query.pb.h"

namespace {

using vontra::meridaldb::models::FormatValue;
using vontra::meridaldb::plugin::Frame;
namespace sqlutil = vontra::sdk::data::sqlutil;

constexpr int kRows = 100'000;
constexpr int kHosts = 10;
constexpr int kManyHosts = 1000;
constexpr int64_t kStartMillis = 1709294400000;  // 2024-03-01T12:00:00Z

void AddColumn(stargate::ResultSet& rs, const char* name, stargate::TypeSpec::Basic type) {
  auto* c = rs.add_columns();
  c->set_name(name);
  c->mutable_type()->set_basic(type);
}

// How the series of a fixture are sampled: all at the same instants (the easiest case for the
// reshaping), or each at instants of its own with gaps.
enum class Times { Aligned, Ragged };

// `with_host` false leaves out the text column (for counting the allocations of numeric columns).
// Ragged series are sampled about once a second, each sample up to 900 ms late in steps of 100 ms
// (drawn per sample), and one in 20 samples is followed by a gap of 1 to 10 seconds.
stargate::Response MakeResponse(int rows, bool with_host, int hosts = kHosts, Times times = Times::Aligned) {
  stargate::Response r;
  auto* rs = r.mutable_result_set();
  AddColumn(*rs, "ts", stargate::TypeSpec::TIMESTAMP);
  if (with_host) AddColumn(*rs, "host", stargate::TypeSpec::TEXT);
  AddColumn(*rs, "value", stargate::TypeSpec::DOUBLE);
  AddColumn(*rs, "count", stargate::TypeSpec::BIGINT);
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> value(0, 100);
  std::uniform_int_distribution<int64_t> count(0, int64_t{1} << 40);
  std::uniform_int_distribution<int> late(0, 9);
  std::uniform_int_distribution<int> gap(1, 10);
  const int per_host = rows / hosts;
  for (int h = 0; h < hosts; ++h) {
    int64_t second = 0;
    for (int i = 0; i < per_host; ++i) {
      auto* row = rs->add_rows();
      if (times == Times::Aligned) {
        row->add_values()->set_int_(kStartMillis + i * 1000LL);
      } else {
        row->add_values()->set_int_(kStartMillis + second * 1000 + late(rng) * 100);
        second += rng() % 20 == 0 ? 1 + gap(rng) : 1;
      }
      if (with_host) row->add_values()->set_string("host-" + std::to_string(h));
      row->add_values()->set_double_(value(rng));
      row->add_values()->set_int_(count(rng));
    }
  }
  return r;
}

const std::string& Wire(int hosts = kHosts, Times times = Times::Aligned) {
  static const std::string few = MakeResponse(kRows, true, kHosts).SerializeAsString();
  static const std::string many = MakeResponse(kRows, true, kManyHosts).SerializeAsString();
  static const std::string few_ragged = MakeResponse(kRows, true, kHosts, Times::Ragged).SerializeAsString();
  static const std::string many_ragged = MakeResponse(kRows, true, kManyHosts, Times::Ragged).SerializeAsString();
  if (times == Times::Ragged) return hosts == kManyHosts ? many_ragged : few_ragged;
  return hosts == kManyHosts ? many : few;
}

stargate::Response Parsed(int hosts = kHosts, Times times = Times::Aligned) {
  stargate::Response r;
  if (!r.ParseFromString(Wire(hosts, times))) std::abort();
  return r;
}

const FormatValue kTable = FormatValue::FromOption(sqlutil::FormatTable);
const FormatValue kTimeSeries = FormatValue::FromOption(sqlutil::FormatTimeSeries);

void BM_ParseResponse(benchmark::State& state) {
  for (auto _ : state) {
    auto* r = new stargate::Response;
    benchmark::DoNotOptimize(r->ParseFromString(Wire()));
    state.PauseTiming();
    delete r;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(Wire().size() * state.iterations()));
}
BENCHMARK(BM_ParseResponse)->Unit(benchmark::kMillisecond);

// The conversion as the data source runs it: the parsed response is handed over, texts are moved.
// The arguments are the number of hosts and whether their times are ragged.
void BM_FrameTable(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const Times times = state.range(1) != 0 ? Times::Ragged : Times::Aligned;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = Parsed(hosts, times);
    state.ResumeTiming();
    {
      auto f = Frame(std::move(r), "select * from m", kTable, "select * from m");
      benchmark::DoNotOptimize(f);
      state.PauseTiming();  // the frame and the emptied response go outside the timing
      r = stargate::Response();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t{kRows} * state.iterations());
}
BENCHMARK(BM_FrameTable)
    ->ArgsProduct({{kHosts, kManyHosts}, {0, 1}})
    ->ArgNames({"series", "ragged"})
    ->Unit(benchmark::kMillisecond);

// A time-series query: conversion, sort by time (rows come grouped by host) and long-to-wide into
// one time field and 2 × hosts value fields.
void BM_FrameTimeSeries(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const Times times = state.range(1) != 0 ? Times::Ragged : Times::Aligned;
  size_t wide_rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = Parsed(hosts, times);
    state.ResumeTiming();
    bool wide = false;
    {
      auto f = Frame(std::move(r), "select * from m", kTimeSeries, "select * from m");
      wide = f.ok() && (*f)->Fields.size() == static_cast<size_t>(1 + 2 * hosts);
      if (wide) wide_rows = (*f)->Rows();
      benchmark::DoNotOptimize(f);
      state.PauseTiming();
      r = stargate::Response();
    }
    state.ResumeTiming();
    if (!wide) {
      state.SkipWithError("the time series did not come back wide");
      break;
    }
  }
  state.SetItemsProcessed(int64_t{kRows} * state.iterations());
  state.counters["wide_rows"] = static_cast<double>(wide_rows);
}
BENCHMARK(BM_FrameTimeSeries)
    ->ArgsProduct({{kHosts, kManyHosts}, {0, 1}})
    ->ArgNames({"series", "ragged"})
    ->Unit(benchmark::kMillisecond);

// The two steps of the time series apart, as the framer takes them on the converted frame of the
// fixture: the row order by time, then the reshaping in that order.
std::shared_ptr<vontra::sdk::data::Frame> Converted() {
  auto f = Frame(Parsed(), "select", kTable, "select");
  return *f;
}

std::vector<size_t> TimeOrder(vontra::sdk::data::Frame& f) {
  return vontra::sdk::data::FrameSorter(f, *f.FieldByName("ts").first).Order();
}

void BM_SortByTime(benchmark::State& state) {
  const auto unsorted = Converted();
  for (auto _ : state) {
    auto order = TimeOrder(*unsorted);
    benchmark::DoNotOptimize(order);
    state.PauseTiming();
    order = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t{kRows} * state.iterations());
}
BENCHMARK(BM_SortByTime)->Unit(benchmark::kMillisecond);

void BM_LongToWide(benchmark::State& state) {
  const auto unsorted = Converted();
  const std::vector<size_t> order = TimeOrder(*unsorted);
  const vontra::sdk::data::FillMissing fill{vontra::sdk::data::FillNull, 0};
  for (auto _ : state) {
    auto wide = vontra::sdk::data::LongToWide(*unsorted, &fill, order);
    benchmark::DoNotOptimize(wide);
    state.PauseTiming();
    wide = vontra::sdk::errors::Error(vontra::sdk::errors::New("dropped"));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t{kRows} * state.iterations());
}
BENCHMARK(BM_LongToWide)->Unit(benchmark::kMillisecond);

// Mean real time per iteration of each benchmark, for the figures printed at the end.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Ms(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

uint64_t CountOneConversion(int rows) {
  stargate::Response r = MakeResponse(rows, false);
  auto counted = vontra::bench::CountAllocations([&] {
    auto f = Frame(std::move(r), "select", kTable, "select");
    benchmark::DoNotOptimize(f);
  });
  return counted.count;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("Gateway response: %d rows, %zu bytes on the wire\n", kRows, Wire().size());
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double parse = reporter.Ms("BM_ParseResponse");
  const double table = reporter.Ms("BM_FrameTable/series:10/ragged:0");
  const double series = reporter.Ms("BM_FrameTimeSeries/series:10/ragged:0");
  if (parse > 0) {
    std::printf("\nprotobuf parse:                         %8.2f ms\n", parse);
    std::printf("conversion to a frame:                  %8.2f ms  = %.2f x the parse\n", table, table / parse);
    std::printf("time series (convert, sort, to wide):   %8.2f ms  = %.2f x the parse\n", series, series / parse);
    std::printf("  of which sort by time:                %8.2f ms\n", reporter.Ms("BM_SortByTime"));
    std::printf("  of which long to wide:                %8.2f ms\n", reporter.Ms("BM_LongToWide"));
    std::printf("conversion within the parse time: %s\n", table <= parse ? "yes" : "NO");
  }
  std::vector<std::pair<std::string, double>> goals;
  for (const char* ragged : {"0", "1"}) {
    for (int hosts : {kHosts, kManyHosts}) {
      const std::string args = "/series:" + std::to_string(hosts) + "/ragged:" + ragged;
      const double t = reporter.Ms("BM_FrameTable" + args);
      const double ts = reporter.Ms("BM_FrameTimeSeries" + args);
      if (t <= 0 || ts <= 0) continue;
      const char* shape = ragged[0] == '1' ? "ragged" : "aligned";
      std::printf("time series / table, %4d series, %-7s %8.2f ms / %.2f ms = %.2f x\n", hosts, shape, ts, t, ts / t);
      goals.push_back({"time series / table, " + std::to_string(hosts) + " series " + shape, ts / t});
    }
  }
  const uint64_t big = CountOneConversion(kRows);
  const uint64_t small = CountOneConversion(1000);
  std::printf(
      "Allocations of one conversion of ts, value, count: %llu at %d rows, %llu at 1,000 rows; "
      "per-row allocations: %s\n",
      static_cast<unsigned long long>(big), kRows, static_cast<unsigned long long>(small),
      big == small ? "none" : "YES");
  for (const auto& [what, ratio] : goals) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2fx", ratio);
    vontra::bench::PrintGoal(what, figure, "at most 1.3x", ratio <= 1.3);
  }
  benchmark::Shutdown();
  return 0;
}
