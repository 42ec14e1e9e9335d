// vontra-otlp-receiver: a trace collector to point the plugin at (VT_INSTANCE_OTLP_ADDRESS). It
// answers every OTLP/gRPC trace export, prints each span as one line indented under its parent,
// and can keep the raw requests in a file. It serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/otlp_receiver/otlp_receiver.h"
#include "tools/otlp_receiver/span_lines.h"

namespace otlp = vontra::tools::otlp_receiver;

namespace {

constexpr std::string_view kUsage =
    R"(usage: vontra-otlp-receiver [--listen HOST:PORT] [--raw FILE]

Receives OTLP/gRPC trace exports (plain text, no authentication) and prints each span as one line,
indented under its parent: name, kind, duration, status and attributes; the first span of a tree
also shows its trace ID, service and, when it has one, its parent's span ID. Serves until Ctrl-C.

  --listen HOST:PORT   where to listen (default 127.0.0.1:4317, the OTLP/gRPC port)
  --raw FILE           also append every request to FILE as it came: each one a varint of its
                       length and the ExportTraceServiceRequest bytes (protobuf's delimited form)
  -h, --help           this text
)";

// Exit status 2 marks a wrong command line; failures to open the file or to listen return 1.
int Usage(std::string_view why) {
  std::cerr << "vontra-otlp-receiver: " << why << "\n\n" << kUsage;
  return 2;
}

// Writes the length seven bits at a time, lowest first, with the high bit set on every byte but
// the last: 300 becomes AC 02. Ten bytes hold any 64-bit length, and the do-while still writes one
// zero byte for an empty request, so a reader finds the record.
void WriteDelimited(std::ofstream& out, const std::string& bytes) {
  std::size_t n = bytes.size();
  char varint[10];
  int len = 0;
  do {
    varint[len++] = static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    n >>= 7;
  } while (n != 0);
  out.write(varint, len);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed after each record, so the file can be read while the receiver runs.
  out.flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:4317";
  std::string raw_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg != "--listen" && arg != "--raw") return Usage("unknown argument " + std::string(arg));
    // Both options take the next argument whatever it looks like, and a repeated option overrides
    // the earlier one.
    if (i + 1 >= argc) return Usage(std::string(arg) + " needs a value");
    (arg == "--listen" ? listen : raw_path) = argv[++i];
  }

  std::ofstream raw;
  if (!raw_path.empty()) {
    raw.open(raw_path, std::ios::binary | std::ios::app);
    if (!raw) {
      std::cerr << "vontra-otlp-receiver: cannot open " << raw_path << "\n";
      return 1;
    }
  }

  // The stop signals are for sigwait below only, before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask. If the server started first, its threads could take a SIGINT
  // with the default action, which ends the process without the shutdown below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex mu;  // exports arrive on several threads
  otlp::SpanLines lines;
  otlp::OtlpReceiver::Options options;
  options.address = listen;
  // Requests are printed and perhaps written to the file, so keeping them in memory too would only
  // make a long run grow.
  options.keep_requests = false;
  options.on_request = [&](const auto& request) {
    // The lock covers the remembered depths in lines, the output and the raw file together, so the
    // spans of two exports never interleave and both outputs have the same order.
    std::lock_guard lock(mu);
    std::cout << lines.Format(request) << std::flush;
    if (raw.is_open()) WriteDelimited(raw, request.SerializeAsString());
  };
  auto receiver = otlp::OtlpReceiver::Start(std::move(options));
  if (!receiver.ok()) {
    std::cerr << "vontra-otlp-receiver: " << receiver.error().Message() << "\n";
    return 1;
  }
  std::cout << "OTLP receiver listening on " << (*receiver)->target() << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  // Stops the server while mu, lines and raw, which the callback holds by reference, still exist.
  receiver->reset();
  return 0;
}
