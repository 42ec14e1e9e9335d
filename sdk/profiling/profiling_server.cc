/*
 * Routes requests under /debug/pprof/ to handlers that gather a profile, encode it and send it as
 * a download. Start registers the routes and then leaves binding and serving to a thread in Run,
 * which reports its progress through state_. That value goes from 0 to 1 once the port is bound,
 * and to 2 on failure or at the end. The destructor raises stopping_, waits until the server can
 * be stopped, stops it and joins the thread.
 */
#include "sdk/profiling/profiling_server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sdk/backend/log/logger.h"
#include "sdk/profiling/contention_sampler.h"
#include "sdk/profiling/cpu_profiler.h"
#include "sdk/profiling/delta_profiler.h"
#include "sdk/profiling/gzip_compressor.h"
#include "sdk/profiling/heap_sampler.h"
#include "sdk/profiling/profile_encoding.h"
#include "sdk/profiling/sampler_lock.h"
#include "sdk/profiling/symbolizer.h"

namespace vontra::sdk::profiling {
namespace {

constexpr char kPrefix[] = "/debug/pprof/";
constexpr int64_t kDefaultCpuSeconds = 30;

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

void SendProfile(httplib::Response& res, const std::string& filename, std::string body) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Disposition", "attachment; filename=\"" + filename + "\"");
  res.set_content(std::move(body), "application/octet-stream");
}

void SendError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string Compressed(const std::string& profile) {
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

void ServeCpuProfile(const httplib::Request& req, httplib::Response& res, const std::atomic<bool>& stopping) {
  int64_t seconds = 0;
  const std::string text = req.get_param_value("seconds");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // A missing, malformed, zero or negative value falls back to 30 seconds; "5s" does too, because
  // the parse must use up the whole text. A value above the limit is refused below rather than
  // shortened, so 600 is accepted and 601 gets a 400.
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) seconds = kDefaultCpuSeconds;
  if (seconds > kMaxCpuProfileSeconds) {
    SendError(res, 400, "profile duration exceeds the limit of " + std::to_string(kMaxCpuProfileSeconds) + " seconds");
    return;
  }
  // The server's thread waits for running handlers before it ends, so a long profile would hold up
  // the destructor. The callback lets ProfileCpu see that the server is stopping.
  auto profile = ProfileCpu(std::chrono::seconds(seconds), [&] { return stopping.load(); });
  if (!profile.ok()) {
    SendError(res, 500, "Could not enable CPU profiling: " + profile.error().Message());
    return;
  }
  SendProfile(res, "profile", Compressed(EncodeCpuProfile(*profile)));
}

// Answers "0xADDR+0xADDR..." with one "0xADDR name" line per address that resolves.
void ServeSymbol(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  // The number is not a count of the lines that follow; pprof only looks at whether it is above
  // zero.
  std::string out = "num_symbols: 1\n";
  if (req.body.size() > kMaxSymbolRequestBytes) {
    SendError(res, 413, "symbol request exceeds " + std::to_string(kMaxSymbolRequestBytes) + " bytes");
    return;
  }
  // Addresses come in the body of a POST, or as the query of any other request.
  const size_t query = req.target.find('?');
  // The query is cut from the raw target because parsed parameters have '+' decoded to a space,
  // which would lose the separator.
  std::string_view body = req.method == "POST"         ? std::string_view(req.body)
                          : query == std::string::npos ? std::string_view()
                                                       : std::string_view(req.target).substr(query + 1);
  WithSymbolizer([&](Symbolizer& symbolizer) {
    while (!body.empty()) {
      const size_t plus = body.find('+');
      std::string_view word = body.substr(0, plus);
      // Without a further '+' the rest must become empty to end the loop: npos + 1 wraps to 0, and
      // substr(0) would return the same text again and again.
      body = plus == std::string_view::npos ? std::string_view() : body.substr(plus + 1);
      // from_chars in base 16 knows no 0x prefix and would stop after the 0.
      if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
      uint64_t address = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), address, 16);
      // A word that does not parse is skipped and the ones after it are still answered. This
      // includes the empty word in "0x1++0x2".
      if (ec != std::errc() || end != word.data() + word.size()) continue;
      const std::vector<SourceFrame>& frames = symbolizer.Frames(address);
      if (frames.empty()) continue;
      // The digits are echoed as sent, so 0X4F is answered as 0x4F.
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

ProfilingServer::ProfilingServer() : server_(std::make_unique<httplib::Server>()) {}

std::unique_ptr<ProfilingServer> ProfilingServer::Start(std::string host, std::string port) {
  std::unique_ptr<ProfilingServer> s(new ProfilingServer());
  httplib::Server& server = *s->server_;
  // This refers to a member of the heap object, not to a local, so the captured reference stays
  // valid after Start returns and the unique_ptr is moved.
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
  // Patterns are tried in the order of registration and the first match wins, so this one must
  // stay after the exact paths. Placed earlier, it would take "cmdline" and answer 404.
  Route(server, R"(/debug/pprof/([^/]+))",
        [](const httplib::Request& req, httplib::Response& res) { ServeNamed(req.matches[1].str(), res); });
  // The extra byte lets a body just over the limit reach ServeSymbol, which answers with its own
  // message; the library turns away larger ones.
  server.set_payload_max_length(kMaxSymbolRequestBytes + 1);
  // Without the library's SO_REUSEPORT, so that no other process can bind the port beside us.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    // Lets a restarted process bind the port while old connections to it are still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Started last, because routes and options must be in place before the server handles requests.
  // The raw pointer stays valid since the destructor joins the thread.
  s->thread_ = std::thread([self = s.get(), host = std::move(host), port = std::move(port)] { self->Run(host, port); });
  return s;
}

void ProfilingServer::Run(std::string host, std::string port) {
  auto fail = [this](const std::string& error) {
    backend::log::DefaultLogger()->Error("Error Running profiler", "error", error);
    state_.store(2);
    state_.notify_all();
  };
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // An empty port skips the check and leaves number at 0, which asks for a free port just as "0"
  // does. Trailing text such as "6060x" leaves end short of the end and is refused.
  if (!port.empty() && (ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535)) {
    fail("listen tcp " + host + ":" + port + ": invalid port");
    return;
  }
  // bind_to_any_port returns the port it chose, while bind_to_port returns only success, so both
  // are brought to one form: the bound port, or a value that is not positive.
  const int bound = number == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, number) ? number : -1);
  if (bound <= 0) {
    fail("listen tcp " + host + ":" + port + ": " + std::strerror(errno));
    return;
  }
  // Stored before state_, so that a caller for whom WaitUntilListening returned true finds the
  // real port in port().
  port_.store(bound);
  state_.store(1);
  state_.notify_all();
  // Blocks for as long as the server serves. A false result counts as a failure only if nobody
  // asked for the stop.
  if (!server_->listen_after_bind() && !stopping_.load()) {
    fail("profiling server stopped serving");
    return;
  }
  // Needs no notify: waiters wait only for state_ to leave 0, and that happened when it became 1.
  state_.store(2);
}

bool ProfilingServer::WaitUntilListening() const {
  // Returns as soon as the value is no longer 0, so success and failure both end the wait and the
  // load tells them apart.
  state_.wait(0);
  return state_.load() == 1;
}

ProfilingServer::~ProfilingServer() {
  // Raised before stop(), so that Run takes the end of serving as requested and logs no error.
  stopping_.store(true);
  state_.wait(0);
  // A stop that came before the server entered its loop would be lost.
  while (state_.load() == 1 && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vontra::sdk::profiling
