// vontra-demo-gateway: a stand-in for the database gateway with the sample keyspace, for the demo
// and for trying the data source by hand. kUsage below lists its options.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/cql_value.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/demo_gateway/token_server.h"

namespace dg = vontra::tools::demo_gateway;

namespace {

constexpr char kUsage[] =
    R"(usage: vontra-demo-gateway [options]

A stand-in for the database gateway (Stargate gRPC API) with the sample keyspace "demo" in memory.
It prints one line per listening service ("gateway listening on HOST:PORT", ...) and serves until
SIGINT or SIGTERM.

  --listen HOST:PORT        the gateway's address (default 127.0.0.1:8090; port 0 takes a free one)
  --tls-dir DIR             serve TLS with a fresh test authority and server certificate written to
                            DIR; DIR/ca.pem is the root the plugin must trust (give it to the plugin
                            as GRPC_DEFAULT_SSL_ROOTS_FILE_PATH=DIR/ca.pem)
  --tls-cert FILE --tls-key FILE
                            serve TLS with this certificate and key instead
  --token TOKEN             require this token (the data source's secret "token", authKind 0)
  --auth-listen HOST:PORT --auth-user USER --auth-password PASSWORD
                            also run the token service that exchanges USER and PASSWORD for a
                            token (authKind 1 and 2: the data source's authEndpoint is HOST:PORT)
  --delay-ms N              answer every gateway call N ms late
  --auth-delay-ms N         answer every token request N ms late
  --page-size N             rows per page when a query asks for no page size
  --metrics-start TIME|now  the start of the hour of sample metrics (RFC 3339, default
                            2024-03-01T12:00:00Z); now: the hour before now, so that dashboard
                            ranges such as now-1h find them
  -h, --help                this text
)";

// Returns 2, the exit status for a bad command line; failures while starting up exit with 1
// instead.
int Usage(const std::string& why) {
  std::cerr << "vontra-demo-gateway: " << why << "\n\n" << kUsage;
  return 2;
}

// Splits at the last colon, so a host that contains colons stays whole: "[::1]:8091" gives "[::1]"
// and 8091. Only --auth-listen is split here; --listen goes to the gateway as one string. `host`
// is already written when a bad port makes the call return false.
bool SplitHostPort(const std::string& address, std::string* host, int* port) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  *host = address.substr(0, colon);
  char* end = nullptr;
  long p = std::strtol(address.c_str() + colon + 1, &end, 10);
  // `end` must have reached the end of the text, so "80x" is refused. Port 0 is allowed.
  if (*end != '\0' || p < 0 || p > 65535) return false;
  *port = static_cast<int>(p);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:8090";
  std::optional<std::string> auth_listen, token, auth_user, auth_password, tls_dir, tls_cert, tls_key;
  long delay_ms = 0, auth_delay_ms = 0, page_size = dg::CqlEngine::kDefaultPageSize;
  std::int64_t metrics_start = dg::kMetricsStartMillis;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the argument after the current one and advances `i` past it, so the loop does not read
    // a value as an option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Help has returned by now and every other option takes a value, so it is fetched once, ahead
    // of the chain that picks its variable. A repeated option overwrites its earlier value.
    if (!(v = value())) return Usage("missing value for " + arg);
    if (arg == "--listen")
      listen = *v;
    else if (arg == "--auth-listen")
      auth_listen = v;
    else if (arg == "--token")
      token = v;
    else if (arg == "--auth-user")
      auth_user = v;
    else if (arg == "--auth-password")
      auth_password = v;
    else if (arg == "--tls-dir")
      tls_dir = v;
    else if (arg == "--tls-cert")
      tls_cert = v;
    else if (arg == "--tls-key")
      tls_key = v;
    else if (arg == "--delay-ms")
      delay_ms = std::atol(v->c_str());
    else if (arg == "--auth-delay-ms")
      auth_delay_ms = std::atol(v->c_str());
    else if (arg == "--page-size")
      page_size = std::atol(v->c_str());
    else if (arg == "--metrics-start") {
      if (*v == "now") {
        // Cuts the current time to the whole minute, so the samples fall on minute marks. Started
        // at 12:30:45, the newest sample is at 12:29:00, one minute before the current one.
        const auto now =
            std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch());
        metrics_start = (now.count() - dg::kMetricsMinutes) * 60'000LL;
      } else {
        // Accepts whatever ParseTimestamp does, so a time without a zone counts as UTC.
        auto parsed = dg::ParseTimestamp(*v);
        if (!parsed.ok()) return Usage(parsed.error().Message());
        metrics_start = *parsed;
      }
    } else
      return Usage("unknown option " + arg);
  }
  if (auth_listen && (!auth_user || !auth_password)) {
    return Usage("--auth-listen needs --auth-user and --auth-password");
  }
  // True when exactly one of the two is given; both or neither is fine.
  if (tls_cert.has_value() != tls_key.has_value()) return Usage("--tls-cert and --tls-key go together");

  // Block the stop signals before any thread starts, so that only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this must stay ahead of the
  // server starts below. A stop signal that arrives during startup stays pending until sigwait
  // takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::optional<dg::TlsFiles> tls;
  // A directory wins over --tls-cert and --tls-key when all are given. With neither, `tls` stays
  // empty and both services run in plain text.
  if (tls_dir) {
    auto files = dg::GenerateTlsFiles(*tls_dir);
    if (!files.ok()) {
      std::cerr << "vontra-demo-gateway: " << files.error().Message() << "\n";
      return 1;
    }
    tls = *files;
  } else if (tls_cert) {
    tls = dg::TlsFiles{"", *tls_cert, *tls_key};
  }

  auto engine = std::make_shared<dg::CqlEngine>(static_cast<int>(page_size));
  // Filled before either server starts, so no client can see a partly loaded keyspace. The
  // returned error converts to true on failure.
  if (auto err = dg::LoadSampleKeyspace(*engine, metrics_start)) {
    std::cerr << "vontra-demo-gateway: loading the sample keyspace: " << err.Message() << "\n";
    return 1;
  }
  // One store shared by both services: the token service puts the tokens it issues here and the
  // gateway looks them up.
  auto tokens = std::make_shared<dg::TokenStore>();

  std::unique_ptr<dg::TokenServer> token_server;
  if (auth_listen) {
    dg::TokenServer::Options opts;
    if (!SplitHostPort(*auth_listen, &opts.host, &opts.port)) return Usage("bad --auth-listen address");
    // The same certificate serves both listeners.
    opts.tls = tls;
    opts.user = *auth_user;
    opts.password = *auth_password;
    opts.tokens = tokens;
    auto started = dg::TokenServer::Start(std::move(opts));
    if (!started.ok()) {
      std::cerr << "vontra-demo-gateway: " << started.error().Message() << "\n";
      return 1;
    }
    token_server = std::move(*started);
    token_server->SetDelay(std::chrono::milliseconds(auth_delay_ms));
  }

  dg::GatewayServer::Options gopts;
  gopts.address = listen;
  gopts.tls = tls;
  gopts.token = token;
  // Handed over only when the token service runs. A store that is set makes the gateway demand a
  // token, and without the service nobody could obtain one. With neither this nor --token, calls
  // need no token; with both, either kind is accepted.
  if (token_server) gopts.tokens = tokens;
  auto gateway = dg::GatewayServer::Start(engine, std::move(gopts));
  if (!gateway.ok()) {
    std::cerr << "vontra-demo-gateway: " << gateway.error().Message() << "\n";
    return 1;
  }
  (*gateway)->SetDelay(std::chrono::milliseconds(delay_ms));

  // target() carries the port actually bound, which is how a caller learns it after asking for
  // port 0. std::endl flushes, so a script reading through a pipe gets the line at once.
  std::cout << "gateway listening on " << (*gateway)->target() << (tls ? " (TLS)" : "") << std::endl;
  if (token_server) {
    std::cout << "token service listening on " << token_server->endpoint() << (tls ? " (HTTPS)" : "") << std::endl;
  }
  // Printed only for a generated authority; with --tls-cert the user already has the matching
  // root.
  if (tls && tls_dir) std::cout << "trust root " << tls->ca_cert << std::endl;

  int sig = 0;
  // The servers answer on their own threads while main sleeps here until one of the two blocked
  // signals arrives.
  sigwait(&stop_signals, &sig);
  (*gateway)->Shutdown();
  if (token_server) token_server->Shutdown();
  return 0;
}
