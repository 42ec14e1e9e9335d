/*
 * Runs a live profiling server on loopback and checks over HTTP what its pages under /debug/pprof/
 * answer. One server is started before the tests and shared through a static pointer; the tests
 * reach it through clients made for the port it reports. The last test starts a second server on
 * that same port, expects it to fail with one log line, and then checks that the shared server
 * still answers.
 */
#include "sdk/profiling/profiling_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include "sdk/backend/log/logger.h"

namespace vontra::sdk::profiling {
namespace {

// Kept out of line so that the function has code at an address of its own; the symbol test sends
// that address and expects this name back.
[[gnu::noinline]] int FunctionForTheSymbolTest(int x) { return x + 7; }

class ProfilingServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() passes ownership to the static pointer, so TearDownTestSuite has to delete it.
    server_ = ProfilingServer::Start("127.0.0.1", "").release();
    // Clients connect as soon as the tests begin, so the suite waits here until the server
    // listens.
    ASSERT_TRUE(server_->WaitUntilListening());
  }
  static void TearDownTestSuite() { delete server_; }
  static httplib::Client Client() { return httplib::Client("127.0.0.1", server_->port()); }
  static ProfilingServer* server_;
};
ProfilingServer* ProfilingServerTest::server_ = nullptr;

TEST_F(ProfilingServerTest, IndexListsOnlyWhatIsServed) {
  auto res = Client().Get("/debug/pprof/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (const char* name : {"allocs", "block", "cmdline", "delta_heap", "delta_block", "delta_mutex", "heap", "mutex",
                           "profile", "symbol"}) {
    // The quotes are part of the search text: without them, a link to delta_heap would also
    // satisfy the check for heap.
    EXPECT_NE(res->body.find(fmt::format("href=\"{}\"", name)), std::string::npos) << name;
  }
  for (const char* name : {"goroutine", "threadcreate", "trace"}) {
    EXPECT_EQ(res->body.find(fmt::format("href=\"{}\"", name)), std::string::npos) << name;
  }
}

TEST_F(ProfilingServerTest, ProfilesNotOfferedAndUnknownNamesAreClearErrors) {
  auto client = Client();
  auto trace = client.Get("/debug/pprof/trace");
  ASSERT_TRUE(trace);
  // A known profile that is not offered answers 501 with a reason, while a name the server does
  // not know answers 404.
  EXPECT_EQ(trace->status, 501);
  EXPECT_NE(trace->body.find("profile trace is not offered"), std::string::npos);
  auto unknown = client.Post("/debug/pprof/nosuch", "", "text/plain");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "Unknown profile\n");
}

TEST_F(ProfilingServerTest, DeltaProfilesAreGzipAttachmentsOnEveryMethod) {
  auto client = Client();
  for (const auto& [path, file] :
       std::vector<std::pair<std::string, std::string>>{{"/debug/pprof/delta_heap", "heap.pprof.gz"},
                                                        {"/debug/pprof/delta_block", "block.pprof.gz"},
                                                        {"/debug/pprof/delta_mutex", "mutex.pprof.gz"}}) {
    httplib::Result answers[] = {client.Get(path), client.Post(path, "", "text/plain"), client.Delete(path)};
    for (const httplib::Result& res : answers) {
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 200) << path;
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"" + file + "\"");
      // The size is asserted first because the next lines index the body; 0x1f 0x8b are the two
      // bytes that open a gzip stream.
      ASSERT_GE(res->body.size(), 2u);
      EXPECT_EQ(static_cast<unsigned char>(res->body[0]), 0x1f);
      EXPECT_EQ(static_cast<unsigned char>(res->body[1]), 0x8b);
    }
  }
}

TEST_F(ProfilingServerTest, SymbolResolvesProgramAddresses) {
  const auto address = reinterpret_cast<uint64_t>(&FunctionForTheSymbolTest);
  // The request body is a list of addresses joined by plus signs, here one real address and one
  // that no object covers.
  auto res = Client().Post("/debug/pprof/symbol", fmt::format("{:#x}+0x1", address), "text/plain");
  ASSERT_TRUE(res);
  // The trailing space marks the end of the number, so a longer address with the same leading
  // digits does not match.
  EXPECT_NE(res->body.find(fmt::format("{:#x} ", address)), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("FunctionForTheSymbolTest"), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find("0x1 "), std::string::npos);  // not in any object
}

TEST_F(ProfilingServerTest, CpuProfileDurationIsBounded) {
  // 100000 seconds is more than 27 hours, so the test can finish only because the request is
  // refused and not profiled.
  auto res = Client().Get("/debug/pprof/profile?seconds=100000");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("exceeds the limit"), std::string::npos);
}

TEST_F(ProfilingServerTest, ATakenPortIsLoggedAndNothingElseStops) {
  auto sink = std::make_shared<backend::log::MemorySink>();
  // The default log output is shared by the whole process; the old one is kept and put back before
  // the assertions, which may leave the test early.
  auto previous = backend::log::SetDefaultOutput(sink);
  auto second = ProfilingServer::Start("127.0.0.1", std::to_string(server_->port()));
  EXPECT_FALSE(second->WaitUntilListening());
  // Destroyed while the memory sink is still installed, so a line logged during shutdown would
  // also count towards the single line expected below.
  second.reset();
  backend::log::SetDefaultOutput(previous);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("\"@message\":\"Error Running profiler\""), std::string::npos) << sink->Lines()[0];
  EXPECT_NE(sink->Lines()[0].find("Address already in use"), std::string::npos) << sink->Lines()[0];
  // The result is true when a response arrived, whatever its status.
  EXPECT_TRUE(Client().Get("/debug/pprof/cmdline"));
}

}  // namespace
}  // namespace vontra::sdk::profiling
