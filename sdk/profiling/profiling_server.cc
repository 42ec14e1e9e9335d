#include "sdk/profiling/profiling_server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sdk/log/logger.h"
#include "sdk/profiling/connection_pool.h"
#include "sdk/profiling/contention_sampler.h"
#include "sdk/profiling/cpu_profiler.h"
#include "sdk/profiling/delta_profiler.h"
#include "sdk/profiling/gzip_compressor.h"
#include "sdk/profiling/heap_sampler.h"
#include "sdk/profiling/http_connection.h"
#include "sdk/profiling/profile_encoding.h"
#include "sdk/profiling/sampler_lock.h"
#include "sdk/profiling/symbolizer.h"

namespace vontra::sdk::profiling {
namespace {

constexpr int64_t kDefaultCpuSeconds = 30;
// Requests answered on one connection before it is closed.
constexpr std::size_t kMaxRequestsPerConnection = 5;
constexpr int kListenBacklog = 64;

// The connection whose request the calling worker thread answers; null elsewhere.
thread_local HttpConnection* t_connection = nullptr;

// The profiles this process serves, for the index.
struct IndexEntry {
  const char* name;
  const char* description;
};
constexpr IndexEntry kIndex[] = {
    {"allocs", "Sampled allocations since the process started, with what of them is still in use."},
    {"block", "Stacks that waited on mutexes and condition variables (set VT_PLUGIN_PROFILING_BLOCK_RATE)."},
    {"cmdline", "The command line of this process."},
    {"delta_block", "The blocking profile since the previous request of it."},
    {"delta_heap", "Allocations since the previous request of it, and what is in use now."},
    {"delta_mutex", "The lock-contention profile since the previous request of it."},
    {"heap", "Sampled allocations that are still in use, with the totals since the start."},
    {"mutex", "Stacks that waited for contended mutexes (set VT_PLUGIN_PROFILING_MUTEX_RATE)."},
    {"profile", "CPU profile over ?seconds=N (default 30)."},
    {"symbol", "Function names of program addresses (POST 0xADDR+0xADDR...)."},
};

// Runtime profiles that have no counterpart in this process.
constexpr std::pair<const char*, const char*> kNotOffered[] = {
    {"goroutine", "this process runs threads, not goroutines; its CPU profile samples every thread"},
    {"threadcreate", "thread creation is not recorded by this process"},
    {"trace", "execution traces are not offered by this process; use the CPU profile"},
};

// Wall-clock time for the profile's timestamp. It can step backwards when the system clock is
// adjusted, so it is not fit for measuring durations.
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SendError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void SendProfile(httplib::Response& res, const std::string& filename, errors::Result<std::string> body) {
  if (!body.ok()) {
    SendError(res, 500, "Could not compress the profile: " + body.error().Message());
    return;
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Disposition", "attachment; filename=\"" + filename + "\"");
  res.set_content(std::move(*body), "application/octet-stream");
}

errors::Result<std::string> Compressed(const std::string& profile) {
  GzipCompressor gzip;
  return gzip.Compress(profile);
}

void ServeIndex(httplib::Response& res) {
  std::ostringstream html;
  html << "<html><head><title>/debug/pprof/</title></head><body>\n<p>Profiles of this process:</p>\n<table>\n";
  for (const IndexEntry& e : kIndex) {
    // The links are relative and lead to /debug/pprof/heap and the like only because the index
    // path ends in a slash. Names and descriptions are written unescaped, so kIndex must hold no
    // HTML markup.
    html << "<tr><td><a href=\"" << e.name << "\">" << e.name << "</a></td><td>" << e.description << "</td></tr>\n";
  }
  html << "</table>\n</body></html>\n";
  res.set_content(html.str(), "text/html; charset=utf-8");
}

void ServeCmdline(httplib::Response& res) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) {
    // The kernel ends each argument with a NUL byte, so the arguments come out one per line.
    if (c == '\0') c = '\n';
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text, "text/plain; charset=utf-8");
}

// 413 to a request whose body is past its bound; the connection ends with the answer.
void RefuseTooLarge(httplib::Response& res) {
  SendError(res, 413, "request body exceeds " + std::to_string(kMaxRequestBodyBytes) + " bytes");
  res.set_header("Connection", "close");
  if (t_connection != nullptr) t_connection->CloseAfterAnswer();
}

void ServeCpuProfile(const httplib::Request& req, httplib::Response& res, const std::atomic<bool>& stopping) {
  int64_t seconds = 0;
  const std::string text = req.get_param_value("seconds");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) seconds = kDefaultCpuSeconds;
  if (seconds > kMaxCpuProfileSeconds) {
    SendError(res, 400, "profile duration exceeds the limit of " + std::to_string(kMaxCpuProfileSeconds) + " seconds");
    return;
  }
  // A client that hung up wants no profile; the profiler is then free for the next one at once.
  HttpConnection* client = t_connection;
  auto profile = ProfileCpu(std::chrono::seconds(seconds),
                            [&] { return stopping.load() || (client != nullptr && client->ClientGone()); });
  if (!profile.ok()) {
    SendError(res, 500, "Could not enable CPU profiling: " + profile.error().Message());
    return;
  }
  SendProfile(res, "profile", Compressed(EncodeCpuProfile(*profile)));
}

// Answers "0xADDR+0xADDR..." with one "0xADDR name" line per address that resolves.
void ServeSymbol(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  std::string out = "num_symbols: 1\n";
  if (req.body.size() > kMaxRequestBodyBytes) {
    RefuseTooLarge(res);
    return;
  }
  // Addresses come in the body of a POST, or as the query of any other request.
  const size_t query = req.target.find('?');
  std::string_view body = req.method == "POST"         ? std::string_view(req.body)
                          : query == std::string::npos ? std::string_view()
                                                       : std::string_view(req.target).substr(query + 1);
  WithSymbolizer([&](Symbolizer& symbolizer) {
    while (!body.empty()) {
      const size_t plus = body.find('+');
      std::string_view word = body.substr(0, plus);
      body = plus == std::string_view::npos ? std::string_view() : body.substr(plus + 1);
      if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
      uint64_t address = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), address, 16);
      if (ec != std::errc() || end != word.data() + word.size()) continue;
      const std::vector<SourceFrame>& frames = symbolizer.Frames(address);
      if (frames.empty()) continue;
      out += "0x" + std::string(word) + " " + frames.back().function + "\n";
    }
  });
  res.set_content(out, "text/plain; charset=utf-8");
}

// Answers the names that have no route of their own. Names listed in kNotOffered get a 501 with
// the reason, and other unknown names a 404.
void ServeNamed(const std::string& name, httplib::Response& res) {
  const int64_t now = NowNanos();
  if (name == "heap" || name == "allocs") {
    // Both names serve the same records; only the value that pprof shows first differs.
    SendProfile(res, name,
                Compressed(EncodeHeapProfile(heap::Records(), heap::Rate(), now,
                                             name == "heap" ? "inuse_space" : "alloc_space", heap::Dropped())));
    return;
  }
  if (name == "block" || name == "mutex") {
    auto records = name == "block" ? contention::BlockRecords() : contention::MutexRecords();
    // The dropped count is one figure for contention as a whole, so block and mutex profiles
    // report the same one.
    SendProfile(
        res, name,
        Compressed(EncodeContentionProfile(records, contention::CyclesPerSecond(), now, contention::Dropped())));
    return;
  }
  for (const auto& [missing, why] : kNotOffered) {
    if (name == missing) {
      SendError(res, 501, "profile " + name + " is not offered: " + why);
      return;
    }
  }
  SendError(res, 404, "Unknown profile");
}

// The profiler is chosen by kind alone, so clients that request the same delta profile share its
// baseline: what one has fetched is missing from the other's next answer. Next returns the bytes
// to send, which is why Compressed is not called here.
void ServeDelta(DeltaProfiler::Kind kind, httplib::Response& res) {
  const int64_t now = NowNanos();
  DeltaProfiler& profiler = DeltaProfilerOf(kind);
  SendProfile(res, profiler.filename(), profiler.Next(now));
}

// Every method is accepted on every path. What the server allocates and waits for while it
// answers is left out of the profiles it serves.
template <typename Handler>
void Route(httplib::Server& server, const std::string& pattern, Handler handler) {
  // Each of the six registrations keeps its own copy of the handler, so whatever a handler
  // captures by reference must outlive the server. The scope marks only the thread that runs the
  // handler, and only until the handler returns.
  auto unsampled = [handler](const httplib::Request& req, httplib::Response& res) {
    SamplerScope profiler_work;
    handler(req, res);
  };
  server.Get(pattern, unsampled);
  server.Post(pattern, unsampled);
  server.Put(pattern, unsampled);
  server.Patch(pattern, unsampled);
  server.Delete(pattern, unsampled);
  server.Options(pattern, unsampled);
}

}  // namespace

// The HTTP library's server, its connections served our way: each on an HttpConnection with its
// bounds, on a worker of the pool, which may close it to make room while it waits for a request.
class GuardedServer final : public httplib::Server {
 public:
  GuardedServer(ConnectionPool& pool, const ConnectionLimits& limits) : limits_(limits) {
    new_task_queue = [&pool] { return pool.NewTaskQueue().release(); };
    // A request cut off at its byte budget is answered as too large, not as malformed.
    set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (t_connection == nullptr || !t_connection->OverBudget()) return HandlerResponse::Unhandled;
      RefuseTooLarge(res);
      return HandlerResponse::Handled;
    }));
  }

  // A burst of clients waits in the kernel's queue, not in SYN retries: the library's own queue
  // is 5 deep. Queued connections are not the process's descriptors.
  void DeepenBacklog() { ::listen(svr_sock_, kListenBacklog); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (ConnectionPool::Refusing()) {
      ::close(sock);
      return true;
    }
    HttpConnection connection(sock, limits_);
    ConnectionPool::Attach(sock);
    t_connection = &connection;
    for (std::size_t left = kMaxRequestsPerConnection; left > 0; --left) {
      ConnectionPool::SetPhase(ConnectionPool::Phase::Idle);
      if (!connection.WaitForRequest()) break;
      ConnectionPool::SetPhase(ConnectionPool::Phase::Reading);
      connection.BeginRequest();
      bool closed = false;
      const bool ok = process_request(connection, left == 1, closed, [](httplib::Request&) {
        ConnectionPool::SetPhase(ConnectionPool::Phase::Answering);
      });
      if (!ok || closed || connection.Closing()) break;
    }
    t_connection = nullptr;
    ConnectionPool::Detach();
    connection.Close();
    return true;
  }

  ConnectionLimits limits_;
};

ProfilingServer::ProfilingServer(const ServerLimits& limits)
    : pool_(std::make_unique<ConnectionPool>(limits.max_connections)),
      server_(std::make_unique<GuardedServer>(*pool_, limits.connection)) {}

std::unique_ptr<ProfilingServer> ProfilingServer::Start(std::string host, std::string port, ServerLimits limits) {
  std::unique_ptr<ProfilingServer> s(new ProfilingServer(limits));
  httplib::Server& server = *s->server_;
  const std::atomic<bool>& stopping = s->stopping_;
  Route(server, "/debug/pprof/cmdline", [](const httplib::Request&, httplib::Response& res) { ServeCmdline(res); });
  Route(server, "/debug/pprof/profile",
        [&stopping](const httplib::Request& req, httplib::Response& res) { ServeCpuProfile(req, res, stopping); });
  Route(server, "/debug/pprof/symbol",
        [](const httplib::Request& req, httplib::Response& res) { ServeSymbol(req, res); });
  Route(server, "/debug/pprof/delta_heap",
        [](const httplib::Request&, httplib::Response& res) { ServeDelta(DeltaProfiler::Kind::Heap, res); });
  Route(server, "/debug/pprof/delta_block",
        [](const httplib::Request&, httplib::Response& res) { ServeDelta(DeltaProfiler::Kind::Block, res); });
  Route(server, "/debug/pprof/delta_mutex",
        [](const httplib::Request&, httplib::Response& res) { ServeDelta(DeltaProfiler::Kind::Mutex, res); });
  Route(server, "/debug/pprof/", [](const httplib::Request&, httplib::Response& res) { ServeIndex(res); });
  Route(server, R"(/debug/pprof/([^/]+))",
        [](const httplib::Request& req, httplib::Response& res) { ServeNamed(req.matches[1].str(), res); });
  // Bodies declared larger are refused before they are read; chunked ones stop at the budget.
  server.set_payload_max_length(kMaxRequestBodyBytes);
  // Without the library's SO_REUSEPORT, so that no other process can bind the port beside us.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s->thread_ = std::thread([self = s.get(), host = std::move(host), port = std::move(port)] { self->Run(host, port); });
  return s;
}

void ProfilingServer::Run(std::string host, std::string port) {
  // The accepting thread waits on the pool for free workers: not the plugin's waits.
  SamplerScope unsampled;
  auto fail = [this](const std::string& error) {
    backend::log::DefaultLogger()->Error("Error Running profiler", "error", error);
    pool_->Shutdown();  // its workers have nothing left to serve
    state_.store(2);
    state_.notify_all();
  };
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!port.empty() && (ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535)) {
    fail("listen tcp " + host + ":" + port + ": invalid port");
    return;
  }
  const int bound = number == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, number) ? number : -1);
  if (bound <= 0) {
    fail("listen tcp " + host + ":" + port + ": " + std::strerror(errno));
    return;
  }
  server_->DeepenBacklog();
  port_.store(bound);
  state_.store(1);
  state_.notify_all();
  if (!server_->listen_after_bind() && !stopping_.load()) {
    fail("profiling server stopped serving");
    return;
  }
  state_.store(2);
}

bool ProfilingServer::WaitUntilListening() const {
  // Returns as soon as the value is no longer 0, so success and failure both end the wait and the
  // load tells them apart.
  state_.wait(0);
  return state_.load() == 1;
}

ProfilingServer::~ProfilingServer() {
  stopping_.store(true);
  pool_->Close();  // requests in progress end, and new ones are turned away
  state_.wait(0);
  // A stop that came before the server entered its loop would be lost.
  while (state_.load() == 1 && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vontra::sdk::profiling
