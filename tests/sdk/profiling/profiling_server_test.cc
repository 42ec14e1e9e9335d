#include "sdk/profiling/profiling_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "sdk/log/logger.h"
#include "tests/support/raw_client.h"

namespace vontra::sdk::profiling {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using test_support::RawClient;

// Kept out of line so that the function has code at an address of its own; the symbol test sends
// that address and expects this name back.
[[gnu::noinline]] int FunctionForTheSymbolTest(int x) { return x + 7; }

// The entries of a directory of /proc: open descriptors, threads.
int Entries(const char* dir_path) {
  int n = 0;
  if (DIR* dir = ::opendir(dir_path)) {
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

int OpenDescriptors() { return Entries("/proc/self/fd"); }

// The status line and body of a GET on a fresh connection, within `timeout`.
std::string Get(int port, const std::string& path, std::chrono::milliseconds timeout = 2s) {
  RawClient client(port);
  if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", timeout)) return "";
  return client.Read(timeout);
}

std::unique_ptr<ProfilingServer> StartServer(ServerLimits limits) {
  auto server = ProfilingServer::Start("127.0.0.1", "", limits);
  EXPECT_TRUE(server->WaitUntilListening());
  return server;
}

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
  auto previous = backend::log::SetDefaultOutput(sink);
  const int threads = Entries("/proc/self/task");
  auto second = ProfilingServer::Start("127.0.0.1", std::to_string(server_->port()));
  EXPECT_FALSE(second->WaitUntilListening());
  // Kept by the plugin until it exits, the failed server keeps at most its own ending thread.
  EXPECT_LE(Entries("/proc/self/task"), threads + 1);
  second.reset();
  backend::log::SetDefaultOutput(previous);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("\"@message\":\"Error Running profiler\""), std::string::npos) << sink->Lines()[0];
  EXPECT_NE(sink->Lines()[0].find("Address already in use"), std::string::npos) << sink->Lines()[0];
  EXPECT_TRUE(Client().Get("/debug/pprof/cmdline"));
}

// However a body is framed, past its bound the request is refused and the connection closed:
// the server never buffers more than the bound.
TEST(ProfilingServerBounds, ABodyPastItsBoundIsRefusedAndTheConnectionClosed) {
  auto server = StartServer({});
  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {
      {"chunked", "POST /debug/pprof/symbol HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"declared", "POST /debug/pprof/symbol HTTP/1.1\r\nHost: x\r\nContent-Length: 17179869184\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server->port());
    ASSERT_TRUE(client.Send(c.head));
    // An endless body, sent while the answer is read.
    std::atomic<bool> stop{false};
    size_t sent = 0;
    std::thread sender([&] { sent = client.SendEndlessChunkedBody(stop, 64u << 20); });
    bool closed = false;
    const std::string answer = client.Read(5s, &closed);
    stop = true;
    sender.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("request body exceeds 1048576 bytes"), std::string::npos) << answer.substr(0, 400);
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, 64u << 20);
  }
  // A body within the bound is still read whole.
  httplib::Client ok("127.0.0.1", server->port());
  auto res = ok.Post("/debug/pprof/symbol", std::string(1 << 19, '+'), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Idle connections cost the process at most the bound of descriptors, are closed after their idle
// time, and never keep a new client from being answered at once.
TEST(ProfilingServerBounds, IdleConnectionsAreBoundedAndClosedAfterTheirIdleTime) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.connection.idle_timeout = 500ms;
  auto server = StartServer(limits);
  const int before = OpenDescriptors();
  std::vector<std::unique_ptr<RawClient>> idle;
  // At a pace the kernel's accept queue (5 deep) keeps up with, so that all of them reach the
  // server; a connection the queue turned away costs the server nothing.
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawClient>(server->port()));
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(50ms);
  // The 40 client ends, and at most one server end per worker and one being accepted.
  EXPECT_LE(OpenDescriptors() - before, 40 + 4 + 1);

  const auto start = SteadyClock::now();
  EXPECT_TRUE(Get(server->port(), "/debug/pprof/cmdline").starts_with("HTTP/1.1 200 "));
  EXPECT_LT(SteadyClock::now() - start, 300ms);

  const auto until = SteadyClock::now() + 1s;
  for (auto& client : idle) {
    EXPECT_TRUE(
        client->ClosedWithin(std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now())));
  }
  EXPECT_EQ(OpenDescriptors() - before, 40);
}

// A client that sends its head a line at a time is cut off at the request's deadline, and many
// of them do not keep the server from answering.
TEST(ProfilingServerBounds, SlowHeadsAreCutOffAtTheirDeadline) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.connection.request_read_timeout = 500ms;
  auto server = StartServer(limits);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 60; ++i) {
    slow.push_back(std::make_unique<RawClient>(server->port()));
    slow.back()->Send("GET /debug/pprof/ HTTP/1.1\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int line = 0; !stop; ++line) {
      for (auto& client : slow) client->Send(fmt::format("X-Line-{}: 1\r\n", line), 10ms);
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto start = SteadyClock::now();
  EXPECT_TRUE(Get(server->port(), "/debug/pprof/").starts_with("HTTP/1.1 200 "));
  EXPECT_LT(SteadyClock::now() - start, 300ms);

  // One alone, never made room for, still ends at its deadline.
  RawClient alone(server->port());
  ASSERT_TRUE(alone.Send("GET /debug/pprof/ HTTP/1.1\r\n"));
  const auto began = SteadyClock::now();
  bool closed = false;
  while (!closed && SteadyClock::now() - began < 2s) {
    ASSERT_TRUE(alone.Send("X-Slow: 1\r\n") || SteadyClock::now() - began >= 400ms);
    alone.Read(100ms, &closed);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(SteadyClock::now() - began, 1s);
  stop = true;
  trickle.join();
}

// The CPU profile of a client that hung up stops, so the next one can start at once.
TEST(ProfilingServerBounds, ACpuProfileStopsWhenItsClientHangsUp) {
  auto server = StartServer({});
  {
    RawClient gone(server->port());
    ASSERT_TRUE(gone.Send("GET /debug/pprof/profile?seconds=30 HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(300ms);
  }
  const auto start = SteadyClock::now();
  std::string next;
  do {
    next = Get(server->port(), "/debug/pprof/profile?seconds=1", 5s);
  } while (next.find("already in use") != std::string::npos && SteadyClock::now() - start < 3s);
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 ")) << next.substr(0, 300);
  EXPECT_LT(SteadyClock::now() - start, 2500ms);
}

// Stopping the server never waits for its clients: not for a profile in progress, nor for slow
// or idle connections, nor for clients still waiting to be accepted.
TEST(ProfilingServerBounds, StopsAtOnceWhateverItsClientsDo) {
  ServerLimits limits;
  limits.max_connections = 2;
  auto server = StartServer(limits);
  RawClient profile(server->port());
  ASSERT_TRUE(profile.Send("GET /debug/pprof/profile?seconds=30 HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  RawClient slow(server->port());
  ASSERT_TRUE(slow.Send("GET /debug/pprof/ HTTP/1.1\r\n"));
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 10; ++i) waiting.push_back(std::make_unique<RawClient>(server->port()));
  std::this_thread::sleep_for(100ms);
  const auto start = SteadyClock::now();
  server.reset();
  EXPECT_LT(SteadyClock::now() - start, 500ms);
  EXPECT_TRUE(profile.ClosedWithin(100ms));
}

}  // namespace
}  // namespace vontra::sdk::profiling
