// The host's side of a plugin process, against the real plugin executable and a few stand-ins
// from the system (sh, sleep) where the plugin cannot misbehave on purpose.
#include "tools/host_simulator/plugin_host.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/host_simulator/requests.h"
#include "tools/host_simulator/rpc_error.h"

namespace vontra::tools::host_simulator {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Running or stopped; a zombie that nobody reaps (as under a container's init) counts as gone.
bool Alive(pid_t pid) {
  // In this file the state letter follows the command name, as in "42 (sh) S 1". The name may
  // itself contain spaces and parentheses, so the search is for the last ")", and the state is two
  // characters on. A process that is gone has no file to read.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

PluginHost::Options PluginOptions() {
  PluginHost::Options o;
  o.binary = VONTRA_PLUGIN_BINARY;
  return o;
}

// Log lines collected from the reader thread.
struct Logs {
  // Guards lines, which the reader thread appends to while the test may be copying them.
  std::mutex mu;
  std::vector<LogLine> lines;
  // The callback keeps a pointer to this object, so the Logs must outlive the host that calls it.
  // Tests declare it before the host, and it is then destroyed after it.
  std::function<void(const LogLine&)> Sink() {
    return [this](const LogLine& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
  }
  // Returns a copy, so the caller can walk the lines without holding the lock.
  std::vector<LogLine> Snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// One full life of a plugin: start, handshake, calls, stop. What has to be gone after Stop is
// noted down before it.
TEST(PluginHost, RunsThePluginAndStopsItAsTheHostDoes) {
  Logs logs;
  auto options = PluginOptions();
  options.on_log = logs.Sink();
  auto host = PluginHost::Start(std::move(options));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  PluginHost& h = **host;

  const Handshake& hs = h.handshake();
  EXPECT_EQ(hs.app_version, 2);
  EXPECT_EQ(hs.network, "unix");
  EXPECT_THAT(hs.address, StartsWith(h.socket_dir() + "/plugin"));
  EXPECT_THAT(hs.server_cert_der, IsEmpty());
  struct stat st {};
  ASSERT_EQ(::stat(h.socket_dir().c_str(), &st), 0);
  // Only the owner may enter the directory that holds the socket.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Ping returns an error value, and false means there was none.
  EXPECT_FALSE(h.Ping());
  HostIdentity identity;
  DataSourceConfig ds;
  ds.json_data = R"({"uri":""})";
  auto health = h.CheckHealth(MakeCheckHealthRequest(identity, ds));
  // This says that the call went through, not that the data source is healthy.
  ASSERT_TRUE(health.ok()) << health.error().Message();
  // Has to come after CheckHealth, because the counter looked for below is the one for that call.
  auto metrics = h.CollectMetrics(MakeCollectMetricsRequest(identity));
  ASSERT_TRUE(metrics.ok()) << metrics.error().Message();
  EXPECT_THAT(metrics->metrics().prometheus(), HasSubstr("vontra_plugin_request_total{endpoint=\"checkHealth\""));

  // The pid and the directory are copied now, so that the checks after Stop can look for both.
  const pid_t pid = h.process().pid();
  const std::string dir = h.socket_dir();
  const auto started = std::chrono::steady_clock::now();
  auto status = h.Stop();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  // PluginProcess reports death by a signal as 128 plus its number, so 0 is a normal exit.
  EXPECT_EQ(*status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(Alive(pid));
  EXPECT_FALSE(std::filesystem::exists(dir));
  // A second Stop gives the same outcome without touching anything.
  EXPECT_EQ(*h.Stop(), 0);

  // Every line the plugin wrote is one the host can read, and the call was logged.
  bool completed = false;
  for (const auto& line : logs.Snapshot()) {
    SCOPED_TRACE(line.message);
    EXPECT_THAT(line.problem, IsEmpty());
    EXPECT_TRUE(line.structured);
    // Looks for the line of a finished call among the rest; the flag turns a log without one into
    // a failure.
    if (line.message == "Plugin Request Completed") {
      completed = true;
      EXPECT_EQ(line.level, LogLevel::kInfo);
    }
  }
  EXPECT_TRUE(completed);
}

TEST(PluginHost, MutualTlsUsesTheCertificateOfTheHandshake) {
  auto options = PluginOptions();
  options.mtls = true;
  auto host = PluginHost::Start(std::move(options));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  // Without mtls the certificate field is empty, as the test above shows. The calls that follow
  // have to work over the connection made with it.
  EXPECT_THAT((*host)->handshake().server_cert_der, Not(IsEmpty()));
  EXPECT_FALSE((*host)->Ping());
  auto metrics = (*host)->CollectMetrics(MakeCollectMetricsRequest(HostIdentity{}));
  EXPECT_TRUE(metrics.ok()) << metrics.error().Message();
  EXPECT_EQ(*(*host)->Stop(), 0);
}

// Each block makes Start fail at a later point: the plugin refuses to run, the binary does not
// exist, the first line is no handshake, and the handshake is good but nothing answers.
TEST(PluginHost, StartFailuresSayWhyAndLeaveNothingBehind) {
  {
    auto options = PluginOptions();
    // Without the cookie the real plugin exits with status 1 and an explanation; the error has to
    // carry both.
    options.cookie = std::nullopt;
    auto host = PluginHost::Start(std::move(options));
    ASSERT_FALSE(host.ok());
    EXPECT_THAT(host.error().Message(), HasSubstr("exit status 1"));
    EXPECT_THAT(host.error().Message(), HasSubstr("This binary is a plugin"));
  }
  {
    auto options = PluginOptions();
    options.binary = "/nonexistent/plugin";
    auto host = PluginHost::Start(std::move(options));
    ASSERT_FALSE(host.ok());
    EXPECT_THAT(host.error().Message(), HasSubstr("/nonexistent/plugin"));
  }
  {
    // Prints something that is not a handshake line.
    PluginHost::Options options;
    options.binary = "/bin/sh";
    // The sleep keeps the process running, so the error must come from the line and not from an
    // early exit. Start must not wait the 30 s either.
    options.args = {"-c", "echo hello; sleep 30"};
    auto host = PluginHost::Start(std::move(options));
    ASSERT_FALSE(host.ok());
    EXPECT_THAT(host.error().Message(), HasSubstr("expected 5, 6 or 7 fields"));
  }
  {
    // A socket nobody listens on.
    PluginHost::Options options;
    options.binary = "/bin/sh";
    // The line parses as a valid handshake, which moves the failure on to the connection.
    options.args = {"-c", "echo '1|2|unix|/nonexistent/socket|grpc|'; sleep 30"};
    options.start_timeout = 500ms;
    const auto started = std::chrono::steady_clock::now();
    auto host = PluginHost::Start(std::move(options));
    ASSERT_FALSE(host.ok());
    EXPECT_THAT(host.error().Message(), HasSubstr("does not answer on its socket"));
    // Stopping a process that does not answer costs the grace period, not more.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  }
}

// Repeated names in env take the last value, so A is 2, and unset is applied even to a name that
// env sets, so C is gone.
TEST(PluginProcess, EnvironmentLaterValuesWinAndUnsetRemoves) {
  ::setenv("VONTRA_HOST_TEST", "1", 1);
  PluginProcess::Options options;
  options.binary = "/bin/sh";
  // ${C-unset} prints "unset" only when C does not exist, not when it is empty, and
  // ${VONTRA_HOST_TEST+inherited} prints "inherited" only when that variable exists. The expected
  // line ends in | because this process's own variable was not passed on.
  options.args = {"-c", "echo \"$A|$B|${C-unset}|${VONTRA_HOST_TEST+inherited}\""};
  options.inherit_environment = false;
  options.env = {{"A", "1"}, {"B", "x"}, {"A", "2"}, {"C", "3"}};
  options.unset = {"C"};
  auto p = PluginProcess::Start(std::move(options));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(*(*p)->ReadFirstLine(5s), "2|x|unset|");
  EXPECT_EQ((*p)->Wait(5s), 0);

  // The same variable with the default options, which do pass the environment on.
  PluginProcess::Options inherit;
  inherit.binary = "/bin/sh";
  inherit.args = {"-c", "echo \"${VONTRA_HOST_TEST+inherited}\""};
  auto q = PluginProcess::Start(std::move(inherit));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*(*q)->ReadFirstLine(5s), "inherited");
  ::unsetenv("VONTRA_HOST_TEST");
}

TEST(PluginProcess, KillEndsWhatThePluginStarted) {
  PluginProcess::Options options;
  options.binary = "/bin/sh";
  // The shell starts a sleep in the background, prints its pid and waits, so the test learns the
  // pid of a process it did not start itself.
  options.args = {"-c", "sleep 30 & echo $!; wait"};
  auto p = PluginProcess::Start(std::move(options));
  ASSERT_TRUE(p.ok());
  auto line = (*p)->ReadFirstLine(5s);
  ASSERT_TRUE(line.ok());
  const pid_t grandchild = std::stoi(*line);
  const auto started = std::chrono::steady_clock::now();
  // Destroys the PluginProcess, which must end the shell and the sleep without waiting out the 30
  // s.
  p->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The kill is delivered asynchronously: give the grandchild a moment to go.
  for (int i = 0; i < 100 && Alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  // The grandchild is not a child of this process and cannot be waited for, hence the polling
  // above, for up to 100 times 20 ms, or 2 s.
  EXPECT_FALSE(Alive(grandchild));
}

// The text "three" has no newline after it, yet it must arrive as a line of its own, while Stderr
// keeps the bytes as written.
TEST(PluginProcess, RelaysStderrLinesAndReportsSignals) {
  std::vector<std::string> lines;
  PluginProcess::Options options;
  options.binary = "/bin/sh";
  options.args = {"-c", "printf 'one\\ntwo\\nthree' >&2; kill -TERM $$"};
  options.on_stderr_line = [&](std::string_view line) { lines.emplace_back(line); };
  auto p = PluginProcess::Start(std::move(options));
  ASSERT_TRUE(p.ok());
  // The shell sends itself SIGTERM, number 15, so the status is 143. The lines are read only after
  // Wait has returned, since the callback fills them without a lock.
  EXPECT_EQ((*p)->Wait(5s), 128 + SIGTERM);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ((*p)->Stderr(), "one\ntwo\nthree");
}

// sleep prints nothing and runs on, so the wait for a line and the wait for the exit both time
// out, the latter with nullopt. Kill then returns 137, 128 plus 9, and has also reaped the
// process, so its memory figures can no longer be read.
TEST(PluginProcess, WaitTimesOutAndKillReaps) {
  PluginProcess::Options options;
  options.binary = "/bin/sleep";
  options.args = {"30"};
  auto p = PluginProcess::Start(std::move(options));
  ASSERT_TRUE(p.ok());
  auto line = (*p)->ReadFirstLine(100ms);
  ASSERT_FALSE(line.ok());
  EXPECT_THAT(line.error().Message(), HasSubstr("no handshake line within 100 ms"));
  EXPECT_EQ((*p)->Wait(50ms), std::nullopt);
  EXPECT_TRUE((*p)->PeakRssBytes().ok());
  const pid_t pid = (*p)->pid();
  EXPECT_EQ((*p)->Kill(), 128 + SIGKILL);
  EXPECT_FALSE(Alive(pid));
  EXPECT_FALSE((*p)->PeakRssBytes().ok());
}

TEST(PluginProcess, FootprintCountsThreadsAndDescriptorsByKind) {
  // The same process with and without two more descriptors; what this process was given itself
  // (and passes on) is in both.
  auto footprint = [](const std::string& script) -> sdk::errors::Result<PluginProcess::Footprint> {
    PluginProcess::Options options;
    options.binary = "/bin/sh";
    // exec replaces the shell by sleep but keeps the pid and the open descriptors, so descriptors
    // opened by the script are still there to be counted.
    options.args = {"-c", script + "echo ready; exec sleep 30"};
    auto p = PluginProcess::Start(std::move(options));
    if (!p.ok()) return p.error();
    if (!(*p)->StdoutLine(0)) return sdk::errors::New("no ready line");
    auto f = (*p)->ReadFootprint();
    // "ready" is printed before the exec, so the first reading may still show the shell. Read
    // again, for up to 100 times 10 ms, until the thread is called sleep.
    for (int i = 0; i < 100 && f.ok() && f->thread_names.count("sleep") == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      f = (*p)->ReadFootprint();
    }
    (*p)->Kill();
    // Once the process is killed there is nothing left to measure, and that must be an error, not
    // zeros.
    EXPECT_FALSE((*p)->ReadFootprint().ok());
    return f;
  };
  auto plain = footprint("");
  auto more = footprint("exec 5</dev/null 6</dev/null; ");
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  ASSERT_TRUE(more.ok()) << more.error().Message();
  EXPECT_EQ(plain->threads, 1);
  EXPECT_EQ(plain->thread_names, (std::map<std::string, int>{{"sleep", 1}}));
  EXPECT_GE(plain->pipes, 2);  // standard output and standard error
  EXPECT_GT(plain->rss_bytes, 0);
  // The two descriptors on /dev/null raise the total by 2 and none of the counts by kind.
  // Comparing with the plain run cancels out what was inherited.
  EXPECT_EQ(more->descriptors, plain->descriptors + 2);
  EXPECT_EQ(more->pipes, plain->pipes);
  EXPECT_EQ(more->sockets, plain->sockets);
  EXPECT_EQ(more->event_descriptors, plain->event_descriptors);
}

// The process is tied to the thread that called Start, not to the lifetime of the whole program:
// when that thread ends, the process gets SIGKILL. Code that starts a plugin must do so on a
// thread that lives as long as the plugin is needed.
TEST(PluginProcess, DiesWithTheThreadThatStartedIt) {
  std::unique_ptr<PluginProcess> p;
  std::thread starter([&] {
    PluginProcess::Options options;
    options.binary = "/bin/sleep";
    options.args = {"30"};
    auto started = PluginProcess::Start(std::move(options));
    if (started.ok()) p = std::move(*started);
  });
  // After join the pointer can be read without a lock, and the starting thread is certain to be
  // gone.
  starter.join();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Wait(5s), 128 + SIGKILL);
}

}  // namespace
}  // namespace vontra::tools::host_simulator
