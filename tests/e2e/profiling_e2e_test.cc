// Profiling of the running plugin as an operator sees it: the built binary with profiling on, its
// profiling server on a free loopback port, the profiles read back by pprof itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "grpc/health/v1/health.grpc.pb.h"
#include "pprof/profile.pb.h"
#include "tests/support/raw_client.h"
#include "tests/support/sample_gateway.h"
#include "tests/support/unused_port.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace vontra {
namespace {

namespace hs = tools::host_simulator;
using namespace std::chrono_literals;

constexpr char kToken[] = "profiling-token";

// Unpacks a gzip body. Damaged or truncated input makes inflate return something other than Z_OK,
// which ends the loop; the test then fails and the part unpacked so far is returned.
std::string Gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window, and adding 32 makes zlib detect a gzip or zlib header by itself.
  inflateInit2(&zs, 15 + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

perftools::profiles::Profile Decode(const std::string& gz) {
  perftools::profiles::Profile p;
  EXPECT_TRUE(p.ParseFromString(Gunzip(gz)));
  return p;
}

// Runs a command and returns its exit status and standard output.
std::pair<int, std::string> RunCommand(const std::string& command) {
  // Standard error is folded into the output so that a failure message shows what the tool
  // complained about. The number returned is the wait status from pclose, where exit code 1 reads
  // 256 on Linux, so compare it with 0 only.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  return {pclose(pipe), out};
}

class ProfilingE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto gateway = test_support::SampleGateway::Start(kToken);
    ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
    gateway_ = gateway->release();

    // The port is chosen before the plugin starts because it is passed in the environment, and
    // Client() uses the same number.
    port_ = test_support::UnusedPort();
    hs::PluginHost::Options popts;
    popts.binary = VONTRA_PLUGIN_BINARY;
    popts.env = {gateway_->TrustVariable(),
                 {"VT_PLUGIN_PROFILING_ENABLED", "true"},
                 {"VT_PLUGIN_PROFILING_PORT", std::to_string(port_)},
                 {"VT_PLUGIN_PROFILING_BLOCK_RATE", "1"},
                 {"VT_PLUGIN_PROFILING_MUTEX_RATE", "1"}};
    auto host = hs::PluginHost::Start(popts);
    ASSERT_TRUE(host.ok()) << host.error().Message();
    host_ = host->release();
    // The profiling server may answer later than the plugin's start returns, so the suite asks for
    // the index up to 100 times, 50 ms apart, about 5 seconds when connections are refused at
    // once. If it does not answer by then, the tests fail at their own requests.
    for (int i = 0; i < 100 && !Client().Get("/debug/pprof/"); ++i) std::this_thread::sleep_for(50ms);
  }

  static void TearDownTestSuite() {
    if (host_) {
      auto status = host_->Stop();
      EXPECT_TRUE(status.ok() && *status == 0);
      delete host_;
    }
    delete gateway_;
    gateway_ = nullptr;
  }

  static httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    // A CPU profile is sent only after its sampling time, 3 seconds at most here, so the timeout
    // has to exceed that.
    c.set_read_timeout(30s);
    return c;
  }

  static pluginv2::QueryDataRequest LargeQuery() {
    const hs::DataSourceConfig ds = gateway_->DataSource(1, "ds-1");
    hs::QuerySpec q;
    // The ref ID stays at its default, and Load looks the answer up under "A", so the two must
    // agree.
    q.json = R"({"rawSql":"select id, payload from demo.large limit 3000","format":"table"})";
    q.to_ms = 1000;
    return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {q}, pluginv2::DataFrameFormat(0));
  }

  // The profile of that name, decoded; an empty one when it cannot be fetched.
  static perftools::profiles::Profile Profile(const std::string& name) {
    auto res = Client().Get("/debug/pprof/" + name);
    EXPECT_TRUE(res) << name;
    return res ? Decode(res->body) : perftools::profiles::Profile();
  }

  // The file of each mapping by its ID; 0 for locations outside every file.
  static std::map<uint64_t, std::string> MappingFiles(const perftools::profiles::Profile& p) {
    std::map<uint64_t, std::string> files{{0, ""}};
    for (const auto& m : p.mapping()) files[m.id()] = p.string_table(m.filename());
    return files;
  }

  // Runs large queries on two threads until the returned guard is dropped.
  struct Load {
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0};
    std::string failure;  // the last one, read after the threads ended
    std::vector<std::thread> threads;
    Load() {
      for (int t = 0; t < 2; ++t) {
        threads.emplace_back([this] {
          while (!stop) {
            auto res = host_->QueryData(LargeQuery());
            if (res.ok() && res->responses().at("A").error().empty()) {
              ++ok;
            } else if (!res.ok()) {
              failure = res.error().Message();
            } else {
              failure = res->responses().at("A").error();
            }
          }
        });
      }
    }
    ~Load() {
      // Each thread finishes the query it is in before join returns, so no load query runs once
      // the guard is gone.
      stop = true;
      for (auto& t : threads) t.join();
    }
  };

  static test_support::SampleGateway* gateway_;
  static hs::PluginHost* host_;
  static int port_;
};

test_support::SampleGateway* ProfilingE2E::gateway_ = nullptr;
hs::PluginHost* ProfilingE2E::host_ = nullptr;
int ProfilingE2E::port_ = 0;

TEST_F(ProfilingE2E, EveryEndpointOfTheIndexAnswers) {
  auto index = Client().Get("/debug/pprof/");
  ASSERT_TRUE(index);
  ASSERT_EQ(index->status, 200);
  const std::regex link("href=\"([a-z_]+)\"");
  std::vector<std::string> names;
  for (std::sregex_iterator it(index->body.begin(), index->body.end(), link), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  // Without a lower bound an index with no links would pass, as the loop below would have nothing
  // to check.
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    // The name profile becomes /debug/pprof/profile?seconds=1, which keeps the sampling short; the
    // other names are requested without a query.
    const std::string path = "/debug/pprof/" + name + (name == "profile" ? "?seconds=1" : "");
    auto res = Client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    // cmdline and symbol answer in plain text; the other endpoints must send a gzipped profile.
    if (name == "cmdline") {
      EXPECT_NE(res->body.find("vontra-meridaldb-datasource"), std::string::npos);
    } else if (name == "symbol") {
      EXPECT_EQ(res->body, "num_symbols: 1\n");
    } else {
      const auto p = Decode(res->body);
      EXPECT_GT(p.sample_type_size(), 0) << path;
    }
  }
}

TEST_F(ProfilingE2E, CpuProfileOfLargeQueriesNamesOurFunctions) {
  std::string body;
  {
    // The load must run while the profile is taken, for a CPU profile shows only what runs in its
    // 3 seconds. The block ends before pprof starts, and the count of good queries rules out a
    // profile of failing calls alone.
    Load load;
    auto res = Client().Get("/debug/pprof/profile?seconds=3");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    body = res->body;
    EXPECT_GT(load.ok.load(), 0) << load.failure;
  }
  const std::string file = gateway_->dir() + "/cpu.pb.gz";
  std::ofstream(file, std::ios::binary) << body;
  auto [status, out] = RunCommand(std::string(VONTRA_GO) + " tool pprof -raw " + file);
  ASSERT_EQ(status, 0) << out;
  // The result-set conversion and the Arrow encoding are the work of these calls.
  EXPECT_NE(out.find("vontra::meridaldb::"), std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find("vontra::sdk::data::"), std::string::npos) << out.substr(0, 4000);
  auto [top_status, top] = RunCommand(std::string(VONTRA_GO) + " tool pprof -top -lines " + file);
  EXPECT_EQ(top_status, 0) << top;
  EXPECT_NE(top.find(".cc:"), std::string::npos) << top.substr(0, 4000);
}

TEST_F(ProfilingE2E, DeltaHeapScrapesReportGrowthOnly) {
  {
    // The load ends before the first scrape, so that little is allocated between the two. It also
    // supplies fresh growth in case an earlier test has scraped this endpoint of the same plugin.
    Load load;
    std::this_thread::sleep_for(1s);
  }
  auto sum = [](const perftools::profiles::Profile& p, int index) {
    int64_t total = 0;
    for (const auto& s : p.sample()) {
      // A negative value would offset others in the total, so each sample is checked by itself.
      EXPECT_GE(s.value(index), 0);
      total += s.value(index);
    }
    return total;
  };
  auto first = Client().Get("/debug/pprof/delta_heap");
  auto second = Client().Get("/debug/pprof/delta_heap");
  ASSERT_TRUE(first && second);
  const auto p1 = Decode(first->body);
  const auto p2 = Decode(second->body);
  ASSERT_EQ(p1.sample_type_size(), 4);
  EXPECT_GT(sum(p1, 1), 0);
  // Hardly anything was allocated between the two scrapes, and the second reports only that.
  EXPECT_LT(sum(p2, 1), sum(p1, 1) / 10);

  const std::string file = gateway_->dir() + "/heap.pb.gz";
  std::ofstream(file, std::ios::binary) << first->body;
  auto [status, out] = RunCommand(std::string(VONTRA_GO) + " tool pprof -raw " + file);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("bytes:["), std::string::npos) << out.substr(0, 4000);
}

TEST_F(ProfilingE2E, BlockingProfileRecordsWaitsAtRateOne) {
  {
    Load load;
    std::this_thread::sleep_for(500ms);
  }
  auto res = Client().Get("/debug/pprof/delta_block");
  ASSERT_TRUE(res);
  const auto p = Decode(res->body);
  EXPECT_GT(p.sample_size(), 0);
  // A sample whose first two values are both zero carries no growth, so the delta must leave it
  // out.
  for (const auto& s : p.sample()) EXPECT_TRUE(s.value(0) > 0 || s.value(1) > 0);
}

// The waits of the profiling server's own threads (its workers idle between requests, its
// accepting thread) are not the plugin's, and stay out of the profiles that show the plugin's.
TEST_F(ProfilingE2E, ContentionProfilesHoldNoWaitsOfTheProfilingServer) {
  {
    Load load;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Client().Get("/debug/pprof/cmdline"));
    std::this_thread::sleep_for(500ms);
  }
  for (const char* name : {"block", "mutex"}) {
    SCOPED_TRACE(name);
    const auto p = Profile(name);
    const std::map<uint64_t, std::string> mapping_files = MappingFiles(p);
    std::map<uint64_t, std::string> function_names;
    for (const auto& f : p.function()) function_names[f.id()] = p.string_table(f.name());
    std::map<uint64_t, const perftools::profiles::Location*> locations;
    for (const auto& l : p.location()) locations[l.id()] = &l;
    int64_t plugin_delay = 0;
    for (const auto& sample : p.sample()) {
      plugin_delay += sample.value(1);
      for (uint64_t id : sample.location_id()) {
        const auto* loc = locations.at(id);
        EXPECT_EQ(mapping_files.at(loc->mapping_id()).find("httplib"), std::string::npos);
        for (const auto& line : loc->line()) {
          const std::string& fn = function_names[line.function_id()];
          EXPECT_FALSE(fn.starts_with("vontra::sdk::profiling::") || fn.starts_with("httplib::")) << fn;
        }
      }
    }
    // The plugin's own waits are there (contended locks may not have come up).
    if (std::string_view(name) == "block") {
      EXPECT_GT(plugin_delay, 0);
    }
  }
}

// The plugin is linked against shared libraries (protobuf, gRPC, the C++ runtime): their frames
// are named too, from their symbol tables, and a function a stripped library keeps no symbol for
// by its library and offset, so that no frame is left as a bare library name.
TEST_F(ProfilingE2E, FramesOfSharedLibrariesAreNamed) {
  {
    Load load;
    std::this_thread::sleep_for(500ms);
  }
  for (const char* name : {"allocs", "block"}) {
    SCOPED_TRACE(name);
    const auto p = Profile(name);
    const std::map<uint64_t, std::string> mapping_files = MappingFiles(p);
    int library_locations = 0;
    for (const auto& loc : p.location()) {
      const std::string& file = mapping_files.at(loc.mapping_id());
      if (file.find(".so") == std::string::npos) continue;
      ++library_locations;
      EXPECT_GT(loc.line_size(), 0) << file << " at " << std::hex << loc.address();
    }
    EXPECT_GT(library_locations, 0);
  }
}

// The profiling server listens on loopback without authentication: whatever a local user does to
// it must cost the plugin neither the descriptors that serving the host needs nor its exit. Under
// a 200-descriptor limit, with 300 idle connections, 60 heads sent a line at a time, an endless
// chunked body and a CPU profile whose client hung up, the host still connects, new data sources
// open their gateway connections, profiles are still served, and Shutdown or SIGTERM ends the
// plugin with 0 within 2 seconds.
TEST_F(ProfilingE2E, LocalClientsStarveNeitherThePluginNorItsExit) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Shutdown");
    constexpr int kDescriptorLimit = 200;
    const int port = test_support::UnusedPort();
    hs::PluginHost::Options popts;
    popts.binary = "/usr/bin/prlimit";
    popts.args = {"--nofile=" + std::to_string(kDescriptorLimit), VONTRA_PLUGIN_BINARY};
    popts.env = {gateway_->TrustVariable(),
                 {"VT_PLUGIN_PROFILING_ENABLED", "true"},
                 {"VT_PLUGIN_PROFILING_PORT", std::to_string(port)}};
    auto started = hs::PluginHost::Start(popts);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    std::unique_ptr<hs::PluginHost> host = std::move(*started);
    httplib::Client profiles("127.0.0.1", port);
    profiles.set_read_timeout(5s);
    for (int i = 0; i < 100 && !profiles.Get("/debug/pprof/"); ++i) std::this_thread::sleep_for(50ms);

    std::vector<std::unique_ptr<test_support::RawClient>> attackers;
    for (int i = 0; i < 300; ++i) attackers.push_back(std::make_unique<test_support::RawClient>(port));
    std::vector<test_support::RawClient*> slow;
    for (int i = 0; i < 60; ++i) {
      attackers.push_back(std::make_unique<test_support::RawClient>(port));
      slow.push_back(attackers.back().get());
      slow.back()->Send("GET /debug/pprof/ HTTP/1.1\r\n");
    }
    test_support::RawClient body(port);
    body.Send("POST /debug/pprof/symbol HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The attacks go on until the end of this round, however it ends.
    struct Attacks {
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      ~Attacks() {
        stop = true;
        for (auto& t : threads) t.join();
      }
    } attacks;
    attacks.threads.emplace_back([&] {
      for (int line = 0; !attacks.stop; ++line) {
        for (auto* client : slow) client->Send("X-Line-" + std::to_string(line) + ": 1\r\n", 10ms);
        std::this_thread::sleep_for(500ms);
      }
    });
    attacks.threads.emplace_back([&] { body.SendEndlessChunkedBody(attacks.stop, 256u << 20); });
    {
      test_support::RawClient hung_up(port);
      hung_up.Send("GET /debug/pprof/profile?seconds=600 HTTP/1.1\r\nHost: x\r\n\r\n");
      std::this_thread::sleep_for(500ms);
    }
    std::this_thread::sleep_for(500ms);

    // The host connects anew, and data sources it has not used yet open their connections.
    auto channel = grpc::CreateChannel(host->handshake().Target(), grpc::InsecureChannelCredentials());
    grpc::ClientContext health_ctx;
    health_ctx.set_deadline(std::chrono::system_clock::now() + 5s);
    grpc::health::v1::HealthCheckRequest health_req;
    health_req.set_service("plugin");
    grpc::health::v1::HealthCheckResponse health;
    const grpc::Status health_status =
        grpc::health::v1::Health::NewStub(channel)->Check(&health_ctx, health_req, &health);
    EXPECT_TRUE(health_status.ok()) << health_status.error_message();
    for (int id = 10; id < 13; ++id) {
      const hs::DataSourceConfig ds = gateway_->DataSource(id, "ds-" + std::to_string(id));
      hs::QuerySpec q;
      q.json = R"({"rawSql":"select host, ts, value from demo.metrics limit 3","format":"table"})";
      q.to_ms = 1000;
      auto res = host->QueryData(hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {q}, pluginv2::DataFrameFormat(0)));
      ASSERT_TRUE(res.ok()) << res.error().Message();
      EXPECT_EQ(res->responses().at("A").error(), "");
    }
    // Profiles are still served, a CPU profile among them: the hung-up one has stopped.
    auto index = profiles.Get("/debug/pprof/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    auto cpu = profiles.Get("/debug/pprof/profile?seconds=1");
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->status, 200) << cpu->body;

    const auto start = std::chrono::steady_clock::now();
    if (by_signal) {
      ASSERT_EQ(::kill(host->process().pid(), SIGTERM), 0);
      EXPECT_EQ(host->process().Wait(2s), 0);
    } else {
      auto status = host->Stop(2s);
      ASSERT_TRUE(status.ok()) << status.error().Message();
      EXPECT_EQ(*status, 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

}  // namespace
}  // namespace vontra
