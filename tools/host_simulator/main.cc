// vontra-host-simulator: starts a plugin executable as the dashboard host does and runs health
// checks, metrics collection and data queries against it, printing what comes back (frames as
// text tables). See Usage() in command_line.cc for the command line.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/host_simulator/command_line.h"
#include "tools/host_simulator/frame_text.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/rpc_error.h"
#include "tools/host_simulator/run_stats.h"

namespace hs = vontra::tools::host_simulator;
using namespace std::chrono_literals;

namespace {

std::mutex print_mu;  // log lines arrive on reader threads

// One lock covers both streams and the whole text, so texts printed through here from different
// threads do not mix. The flush makes each one appear at once, even when the output is a pipe.
void Print(std::ostream& out, const std::string& text) {
  std::lock_guard lock(print_mu);
  out << text << std::flush;
}

// A variable that is set but empty gives an empty string; only an unset one gives nullopt.
std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only the names of the secrets are printed, never their values. The settings JSON is printed
// whole.
std::string DataSourceLine(const hs::DataSourceConfig& ds) {
  std::string secrets;
  for (const auto& [name, value] : ds.secrets) secrets += (secrets.empty() ? "" : ", ") + name;
  return "Data source " + ds.uid + " (id " + std::to_string(ds.id) + "): settings " + ds.json_data +
         (secrets.empty() ? "" : "; secrets: " + secrets) + "\n";
}

// The exposition lines of the families whose names start with one of `prefixes`.
std::string FilterMetrics(const std::string& text, const std::vector<std::string>& prefixes) {
  // Without prefixes the text passes through unchanged.
  if (prefixes.empty()) return text;
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    std::string_view name = line;
    // Both markers are 7 characters long, so "# TYPE go_threads gauge" is matched as "go_threads
    // gauge" and a family's comment lines are kept along with its series. Only the view is
    // shortened; the full line is what gets printed.
    if (name.rfind("# HELP ", 0) == 0 || name.rfind("# TYPE ", 0) == 0) name.remove_prefix(7);
    for (const auto& p : prefixes) {
      if (name.rfind(p, 0) == 0) {
        out += line + "\n";
        // A line that matches several prefixes is printed once.
        break;
      }
    }
  }
  return out.empty() ? "(no series with these names)\n" : out;
}

// Runs one step; false when it failed. With `show` false (the repeated runs of a step) it prints
// nothing.
bool RunStep(hs::PluginHost& host, const hs::Step& step, const hs::HostIdentity& identity, bool show) {
  auto print = [show](const std::string& text) {
    if (show) Print(std::cout, text);
  };
  switch (step.kind) {
    case hs::StepKind::kTitle:
      print("\n== " + step.title + " ==\n");
      return true;
    case hs::StepKind::kPing: {
      auto err = host.Ping();
      print(err ? "Ping: " + err.Message() + "\n" : "Ping: SERVING\n");
      return !err;
    }
    case hs::StepKind::kHealth: {
      print(DataSourceLine(step.datasource));
      auto resp = host.CheckHealth(hs::MakeCheckHealthRequest(identity, step.datasource));
      if (!resp.ok()) {
        print("CheckHealth failed: " + resp.error().Message() + "\n");
        return false;
      }
      std::string text = "CheckHealth: " + pluginv2::CheckHealthResponse::HealthStatus_Name(resp->status()) + ": " +
                         resp->message() + "\n";
      if (!resp->jsondetails().empty()) text += "  Details: " + resp->jsondetails() + "\n";
      print(text);
      // Unlike a query, a health check fails the step when the call succeeds but the plugin
      // reports a status other than OK.
      return resp->status() == pluginv2::CheckHealthResponse::OK;
    }
    case hs::StepKind::kMetrics: {
      auto resp = host.CollectMetrics(hs::MakeCollectMetricsRequest(identity));
      if (!resp.ok()) {
        print("CollectMetrics failed: " + resp.error().Message() + "\n");
        return false;
      }
      print("CollectMetrics:\n" + FilterMetrics(resp->metrics().prometheus(), step.metric_prefixes));
      return true;
    }
    case hs::StepKind::kQuery: {
      std::string text;
      for (const auto& q : step.queries) text += "Query " + q.ref_id + ": " + q.json + "\n";
      print(text);
      auto resp = host.QueryData(hs::MakeQueryDataRequest(identity, step.datasource, step.queries, step.format));
      if (!resp.ok()) {
        const std::string source = hs::ErrorSourceOf(resp.error());
        print("QueryData failed: " + resp.error().Message() + (source.empty() ? "" : " (error source " + source + ")") +
              "\n");
        return false;
      }
      // Repeated runs skip the drawing, which would otherwise count towards the times RunRepeated
      // measures.
      if (!show) return true;
      // A failed query is an answer like any other; only a failed call fails the step.
      if (step.rows == 0) {
        // A row limit of 0 asks for counts only, with no tables.
        print(hs::QueryDataCountsText(*resp, hs::PageSizeOf(step.datasource)));
      } else {
        hs::FrameTextOptions options;
        options.row_limit = step.rows;
        print(hs::QueryDataResponseText(*resp, options));
      }
      return true;
    }
  }
  return false;
}

// Runs a step as often as it asks, the first time shown; the number of failed runs.
int RunRepeated(hs::PluginHost& host, const hs::Step& step, const hs::HostIdentity& identity,
                const std::atomic<int>& caught) {
  const auto start = std::chrono::steady_clock::now();
  hs::RunStats stats;
  while (true) {
    const auto begin = std::chrono::steady_clock::now();
    // The count is read before this run is added, so it is 0, and `show` true, just for the first
    // run.
    const bool ok = RunStep(host, step, identity, stats.runs() == 0);
    const auto end = std::chrono::steady_clock::now();
    stats.Add(end - begin, ok);
    const bool counted = step.repeat > 0 && stats.runs() >= step.repeat;
    const bool timed = step.run_for && end - start >= *step.run_for;
    // The tests come after the run, so a step runs at least once and a run under way is not cut
    // off by `run_for`. With both limits set the one reached first ends the loop; with neither,
    // the last test ends it after one run. A caught signal ends it too.
    if (caught != 0 || counted || timed || (step.repeat == 0 && !step.run_for)) break;
  }
  if (step.repeat > 0 || step.run_for) Print(std::cout, stats.Summary(std::chrono::steady_clock::now() - start));
  // Gives 0 or 1, however many runs failed, so that the sum in main counts steps: a step with 40
  // failed runs adds 1.
  return static_cast<int>(std::min<std::int64_t>(stats.failed(), 1));
}

}  // namespace

// Parses the arguments, starts the signal watcher and then the plugin, runs the steps in order,
// and stops the plugin. The exit status is 2 for a bad command line, 128 plus the signal number
// after SIGINT or SIGTERM, 1 when the start, a step or the plugin's exit failed, and otherwise 0.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << hs::Usage();
    return 0;
  }
  auto cl = hs::ParseCommandLine(args, NowMillis(), GetEnv);
  if (!cl.ok()) {
    std::cerr << "vontra-host-simulator: " << cl.error().Message() << "\n\n" << hs::Usage();
    return 2;
  }

  // SIGINT and SIGTERM go to the watcher below, before any thread starts. The plugin itself ignores
  // SIGINT, so an interrupted host still has to stop it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit this mask, so a signal stays pending until the watcher's sigtimedwait takes
  // it, where it would otherwise end the process with the plugin still running.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a pipe or socket whose reader is gone then fails with an error and does not kill
  // the host.
  signal(SIGPIPE, SIG_IGN);

  hs::PluginHost::Options opts;
  opts.binary = cl->plugin;
  opts.env = cl->env;
  opts.mtls = cl->mtls;
  opts.multiplex = cl->multiplex;
  opts.keep_stderr = false;
  const hs::LogLevel threshold = cl->log_level;
  opts.on_log = [threshold](const hs::LogLine& line) {
    // Reported whatever the threshold is, even when the plugin's log is turned off.
    if (!line.problem.empty()) Print(std::cerr, "host: a plugin log line the host cannot read: " + line.problem + "\n");
    if (threshold != hs::LogLevel::kOff && line.level >= threshold) {
      Print(std::cerr, "plugin: " + hs::FormatLogLine(line) + "\n");
    }
  };
  opts.on_stdio = [](int channel, std::string_view data) {
    // A line feed is added only where the data does not end in one, so the next output starts on
    // its own line.
    Print(std::cerr, std::string(channel == 1 ? "plugin stdout: " : "plugin stderr: ") + std::string(data) +
                         (data.empty() || data.back() != '\n' ? "\n" : ""));
  };

  std::atomic<bool> done{false};
  std::atomic<int> caught{0};
  // Guards `running`, which is set only while the watcher may interrupt the host.
  std::mutex host_mu;
  hs::PluginHost* running = nullptr;
  std::thread watcher([&] {
    // 100 milliseconds: the longest the watcher waits before it looks at `done` again, and so
    // about the longest delay in finish().
    const timespec tick{0, 100'000'000};
    while (!done) {
      const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
      if (sig <= 0) continue;
      // Set before the interrupt, so that when the interrupted call returns, RunRepeated already
      // sees the signal and starts no further run. During the start `running` is still null, so
      // the signal is only recorded and the step loop ends at its first check.
      caught = sig;
      std::lock_guard lock(host_mu);
      if (running != nullptr) running->Interrupt();
    }
  });
  // Each return after the watcher has started has to go through here: destroying a std::thread
  // that was not joined terminates the program.
  auto finish = [&](int status) {
    done = true;
    watcher.join();
    return status;
  };

  auto host = hs::PluginHost::Start(std::move(opts));
  if (!host.ok()) {
    std::cerr << "vontra-host-simulator: starting " << cl->plugin << ": " << host.error().Message() << "\n";
    return finish(1);
  }
  {
    std::lock_guard lock(host_mu);
    running = host->get();
  }
  Print(std::cout, "Plugin started (pid " + std::to_string((*host)->process().pid()) +
                       "), handshake: " + (*host)->handshake().line + "\n");

  hs::HostIdentity identity;
  identity.config["VT_APP_URL"] = "http://localhost:3000/";
  int failed = 0;
  for (const auto& step : cl->steps) {
    if (caught != 0) break;
    failed += RunRepeated(**host, step, identity, caught);
  }

  {
    std::lock_guard lock(host_mu);
    // Cleared before Stop() and reset(), so the watcher cannot interrupt a host that is being
    // stopped or freed. Taking the lock also waits for an interrupt already under way.
    running = nullptr;
  }
  // Read now, because the handshake goes away with the host at reset().
  const bool locator = (*host)->handshake().standalone;
  auto stopped = (*host)->Stop();
  host->reset();
  if (locator) {
    Print(std::cout, "\nPlugin locator ended, as the host ends it; the standalone server goes on\n");
  } else if (stopped.ok()) {
    Print(std::cout, "\nPlugin stopped, exit status " + std::to_string(*stopped) + "\n");
  } else {
    std::cerr << "vontra-host-simulator: " << stopped.error().Message() << "\n";
  }
  // The signal takes precedence over failed steps: SIGINT (2) gives 130 and SIGTERM (15) gives
  // 143.
  if (caught != 0) return finish(128 + caught);
  // A locator's exit status is not held against the run.
  if (!locator && (!stopped.ok() || *stopped != 0)) return finish(1);
  if (failed > 0) {
    Print(std::cerr, "vontra-host-simulator: " + std::to_string(failed) + " step(s) failed\n");
    return finish(1);
  }
  return finish(0);
}
