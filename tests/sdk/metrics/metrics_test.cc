/*
 * Checks metric recording, registration, text exposition and process statistics. Most registry
 * tests record through label-selected children, let the registry gather them into families, and
 * compare the encoded text or the gathered series. The fixture tests bypass the registry: they
 * write a small imitation of /proc to a temporary directory and point a collector at it. The last
 * test encodes the default registry and hands the text to promtool where that tool is installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "sdk/metrics/counter.h"
#include "sdk/metrics/histogram.h"
#include "sdk/metrics/process_collector.h"
#include "sdk/metrics/registry.h"
#include "sdk/metrics/text_format.h"

namespace vontra::sdk::metrics {
namespace {

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros only compile in functions returning void.
std::string Exposition(const Registry& r) {
  auto families = r.Gather();
  EXPECT_TRUE(families.ok());
  return EncodeText(*families);
}

TEST(FormatValue, MatchesTheClientForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs sit on both sides of each switch of notation: 999999 stays plain while 1e6 takes an
  // exponent, and 0.0001 stays plain while 1e-5 does not. The 2^64-1 literal rounds to 2^64 as a
  // double, hence the digits ending in 552.
  const Case cases[] = {
      {0, "0"},           {1, "1"},           {-1, "-1"},          {2.5, "2.5"},
      {100000, "100000"}, {999999, "999999"}, {1e6, "1e+06"},      {1048576, "1.048576e+06"},
      {0.0001, "0.0001"}, {1e-5, "1e-05"},    {0.005, "0.005"},    {18446744073709551615.0, "1.8446744073709552e+19"},
      {NAN, "NaN"},       {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
  };
  // Texts are compared rather than doubles, so NaN, which is unequal to itself, can be in the
  // table.
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.value), c.text) << c.text;
}

TEST(Registry, ExpositionOfCountersGaugesAndHistograms) {
  Registry r;
  // The first three strings are joined with underscores into vontra_plugin_request_total. Empty
  // parts add no underscore, as the next two families show.
  auto requests =
      std::make_shared<CounterVec>(Opts{"vontra", "plugin", "request_total", "The total amount of plugin requests"},
                                   std::vector<std::string>{"endpoint", "status"});
  // With no label names there is just one possible series, so this family is exposed as 0 before
  // anything is set. Its help text holds a backslash and a newline to exercise escaping.
  auto active = std::make_shared<GaugeVec>(Opts{"plugins", "", "active_instances", "Help \\ with\nnewline"},
                                           std::vector<std::string>{});
  auto latency = std::make_shared<HistogramVec>(Opts{"", "", "latency_seconds", "Latency."},
                                                std::vector<double>{0.1, 1}, std::vector<std::string>{"m"});
  // Register returns something that tests true on error, so false means success.
  ASSERT_FALSE(r.Register(requests));
  ASSERT_FALSE(r.Register(active));
  ASSERT_FALSE(r.Register(latency));

  // A labelled family without values shows nothing.
  EXPECT_EQ(Exposition(r),
            "# HELP plugins_active_instances Help \\\\ with\\nnewline\n"
            "# TYPE plugins_active_instances gauge\n"
            "plugins_active_instances 0\n");

  requests->WithLabelValues({"queryData", "ok"}).Inc();
  // Values follow the order of the label names: endpoint, then status. The quote and newline must
  // come out escaped. This series is created second but expected first, since series are sorted by
  // label values.
  requests->WithLabelValues({"checkHealth", "er\"r\n"}).Add(2);
  requests->WithLabelValues({"queryData", "ok"}).Inc();
  active->WithLabelValues({}).Set(3);
  auto& h = latency->WithLabelValues({"a"});
  // Bounds are inclusive and bucket counts cumulative: 0.05 and 0.1 give 2 for le="0.1", 0.5 makes
  // it 3 for le="1", and 7.0 is counted only in +Inf, making 4. The sum is 7.65.
  for (double v : {0.05, 0.1, 0.5, 7.0}) h.Observe(v);

  // Families come out sorted by full name, not in the order of registration.
  EXPECT_EQ(Exposition(r),
            "# HELP latency_seconds Latency.\n"
            "# TYPE latency_seconds histogram\n"
            "latency_seconds_bucket{m=\"a\",le=\"0.1\"} 2\n"
            "latency_seconds_bucket{m=\"a\",le=\"1\"} 3\n"
            "latency_seconds_bucket{m=\"a\",le=\"+Inf\"} 4\n"
            "latency_seconds_sum{m=\"a\"} 7.65\n"
            "latency_seconds_count{m=\"a\"} 4\n"
            "# HELP plugins_active_instances Help \\\\ with\\nnewline\n"
            "# TYPE plugins_active_instances gauge\n"
            "plugins_active_instances 3\n"
            "# HELP vontra_plugin_request_total The total amount of plugin requests\n"
            "# TYPE vontra_plugin_request_total counter\n"
            "vontra_plugin_request_total{endpoint=\"checkHealth\",status=\"er\\\"r\\n\"} 2\n"
            "vontra_plugin_request_total{endpoint=\"queryData\",status=\"ok\"} 2\n");
}

TEST(Registry, RejectsDuplicatesAndBadUse) {
  Registry r;
  auto a = std::make_shared<CounterVec>(Opts{"x", "", "a_total", "h"}, std::vector<std::string>{});
  // Help and labels differ from the first family; the equal full name alone is enough for a
  // rejection.
  auto b = std::make_shared<CounterVec>(Opts{"x", "", "a_total", "other"}, std::vector<std::string>{"l"});
  ASSERT_FALSE(r.Register(a));
  EXPECT_EQ(r.Register(b).Message(), "duplicate metrics collector registration attempted: x_a_total");
  // One label name but no value is an error. The next line passes no values to a family without
  // labels, which is valid, so there the throw comes from the negative amount.
  EXPECT_THROW(b->WithLabelValues({}), std::invalid_argument);
  EXPECT_THROW(a->WithLabelValues({}).Add(-1), std::invalid_argument);
  // Bucket bounds must ascend; 1 followed by 0.5 does not.
  EXPECT_THROW(HistogramVec(Opts{"", "", "h", ""}, {1, 0.5}, {}), std::invalid_argument);
}

TEST(Registry, ConcurrentRecordingLosesNothing) {
  auto c = std::make_shared<CounterVec>(Opts{"", "", "c_total", "h"}, std::vector<std::string>{"k"});
  auto h = std::make_shared<HistogramVec>(Opts{"", "", "h", "h"}, DefaultBuckets(), std::vector<std::string>{"k"});
  Registry r;
  ASSERT_FALSE(r.Register(c));
  ASSERT_FALSE(r.Register(h));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        // All threads share three children, so they compete both to create and to increment them.
        c->WithLabelValues({std::to_string(i % 3)}).Inc();
        h->WithLabelValues({"x"}).Observe(0.001 * t);
        // Ten gathers per thread overlap with the recording; their results do not matter here.
        if (i % 1000 == 0) (void)r.Gather();
      }
    });
  }
  for (auto& t : threads) t.join();
  double total = 0;
  // Each thread adds 3334, 3333 and 3333 to the three children, and eight threads make 80000,
  // which a double holds exactly.
  for (const char* k : {"0", "1", "2"}) total += c->WithLabelValues({k}).Value();
  EXPECT_EQ(total, 80000);
  auto families = r.Gather();
  const Series& s = (*families)[1].series[0];  // "c_total" sorts before "h"
  EXPECT_EQ(s.count, 80000u);
  // The last cumulative count must agree with the separate total, so an observation missing from
  // either one shows up here.
  EXPECT_EQ(s.cumulative_counts.back(), s.count);
}

class ProcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    root_ = std::filesystem::temp_directory_path() / ("proc-fixture-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "self" / "fd");
    std::filesystem::create_directories(root_ / "self" / "net");
    // Three empty files act as open descriptors. Each temporary stream closes at the end of its
    // statement, so the contents are on disk before a collector reads them.
    for (int i = 0; i < 3; ++i) std::ofstream(root_ / "self" / "fd" / std::to_string(i)) << "";
    // A command name holding ") (" must not shift the fields.
    std::ofstream(root_ / "self" / "stat")
        << "42 (odd) (name) S 1 1 1 0 -1 0 0 0 0 0 250 150 0 0 20 0 1 0 500 8192000 300 0 0\n";
    std::ofstream(root_ / "stat") << "cpu 1 2 3\nbtime 1700000000\n";
    std::ofstream(root_ / "self" / "limits")
        << "Limit                     Soft Limit           Hard Limit           Units\n"
           "Max open files            1024                 4096                 files\n"
           "Max address space         unlimited            unlimited            bytes\n";
    // Each group is a line of names followed by a line of values. The TcpExt pair and the leading
    // InNoRoutes column make sure the octets are not simply taken from the first numbers found.
    std::ofstream(root_ / "self" / "net" / "netstat") << "TcpExt: A B\nTcpExt: 1 2\n"
                                                         "IpExt: InNoRoutes InOctets OutOctets\n"
                                                         "IpExt: 0 1234 5678\n";
  }
  // Both fixture tests use the same path within one process, so each must leave nothing behind for
  // the next.
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(ProcFixture, ReadsTheConventionalValues) {
  std::vector<MetricFamily> families;
  ProcessCollector(root_.string()).Collect(families);
  std::map<std::string, double> values;
  // at(0) throws if a family has no series. A family missing altogether reads as 0 below, which
  // none of the expected values is.
  for (const auto& f : families) values[f.name] = f.series.at(0).value;
  const double ticks = double(sysconf(_SC_CLK_TCK));
  // 250 user plus 150 system ticks; at 100 ticks per second that is 4 seconds.
  EXPECT_DOUBLE_EQ(values["process_cpu_seconds_total"], 400 / ticks);
  EXPECT_EQ(values["process_open_fds"], 3);
  EXPECT_EQ(values["process_max_fds"], 1024);
  // "unlimited" is reported as the largest unsigned 64-bit value.
  EXPECT_EQ(values["process_virtual_memory_max_bytes"], 18446744073709551615.0);
  EXPECT_EQ(values["process_virtual_memory_bytes"], 8192000);
  // The stat line counts resident memory in pages: 300 pages of 4096 bytes would be 1228800.
  EXPECT_EQ(values["process_resident_memory_bytes"], 300 * double(sysconf(_SC_PAGESIZE)));
  // The start time is given in ticks after boot: at 100 per second, 500 ticks put it 5 seconds
  // after btime.
  EXPECT_DOUBLE_EQ(values["process_start_time_seconds"], 1700000000 + 500 / ticks);
  EXPECT_EQ(values["process_network_receive_bytes_total"], 1234);
  EXPECT_EQ(values["process_network_transmit_bytes_total"], 5678);
}

TEST_F(ProcFixture, MalformedValuesAreLeftOut) {
  // A stat line whose CPU times are not numbers, an unreadable boot time and a word for a limit.
  std::ofstream(root_ / "self" / "stat") << "42 (x) S 1 1 1 0 -1 0 0 0 0 0 abc 150 0 0 20 0 1 0 500 8192000 300 0 0\n";
  // Opening the streams truncates the fixture's files, so only the malformed text remains.
  std::ofstream(root_ / "stat") << "btime soon\n";
  std::ofstream(root_ / "self" / "limits") << "Max open files            many                 4096\n";
  std::vector<MetricFamily> families;
  ProcessCollector(root_.string()).Collect(families);
  std::set<std::string> names;
  for (const auto& f : families) names.insert(f.name);
  // One bad CPU field drops everything taken from the stat line, even its valid memory sizes.
  // Metrics from the untouched files remain.
  EXPECT_EQ(names, (std::set<std::string>{"process_open_fds", "process_network_receive_bytes_total",
                                          "process_network_transmit_bytes_total"}));
}

TEST(ProcessCollector, DefaultRegistryPassesPromtool) {
  auto families = DefaultRegistry().Gather();
  ASSERT_TRUE(families.ok());
  std::string text = EncodeText(*families);
  EXPECT_NE(text.find("process_resident_memory_bytes "), std::string::npos);
  // Skipping ends the test here, after the checks that need no external tool have run.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  std::string path = std::filesystem::temp_directory_path() / ("metrics-" + std::to_string(getpid()) + ".txt");
  std::ofstream(path) << text;
  // promtool reads the metrics from standard input and reports problems through its exit status. A
  // non-fatal EXPECT lets the file be removed even on failure.
  EXPECT_EQ(std::system(("promtool check metrics < " + path + " >/dev/null").c_str()), 0) << text;
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vontra::sdk::metrics
