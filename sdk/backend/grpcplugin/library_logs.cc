#include "sdk/backend/grpcplugin/library_logs.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "sdk/log/logger.h"
#include "sdk/log/rate_limiter.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// Five lines per source (file and line) every ten seconds: enough to see what a library says,
// not enough for one peer's bad messages to fill the log.
constexpr int kBurst = 5;
constexpr auto kWindow = std::chrono::seconds(10);

// Kept for the whole life of the process: gRPC's threads may still log while it exits.
struct Routing {
  log::LoggerPtr logger = log::DefaultLogger();
  log::RateLimiter limiter{kBurst, kWindow};
};

Routing& TheRouting() {
  static Routing* routing = new Routing;
  return *routing;
}

void Write(log::Level level, std::string_view library, const char* file, int line, std::string_view message,
           bool limited) {
  Routing& routing = TheRouting();
  if (!routing.logger->Enabled(level)) return;
  const std::string_view file_name = file == nullptr ? std::string_view() : std::string_view(file);
  std::uint64_t suppressed = 0;
  if (limited) {
    auto admitted = routing.limiter.Admit(fmt::format("{}:{}", file_name, line));
    if (!admitted) return;
    suppressed = *admitted;
  }
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  log::Attributes attributes{"library", library, "file", file_name, "line", line};
  if (suppressed > 0) attributes.insert(attributes.end(), {"suppressed", suppressed});
  routing.logger->Log(level, message, attributes);
}

// The runtime's errors are about data it was handed (invalid UTF-8 in a string field, a missing
// required field): a peer's fault that the call reports, so a warning here. A fatal line is the
// last before the runtime gives up, and is never held back.
void ProtobufLine(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      Write(log::Level::Info, "protobuf", file, line, message, true);
      break;
    case google::protobuf::LOGLEVEL_WARNING:
    case google::protobuf::LOGLEVEL_ERROR:
      Write(log::Level::Warn, "protobuf", file, line, message, true);
      break;
    case google::protobuf::LOGLEVEL_FATAL:
      Write(log::Level::Error, "protobuf", file, line, message, false);
      break;
  }
}

void GrpcLine(gpr_log_func_args* args) {
  log::Level level = log::Level::Error;
  if (args->severity == GPR_LOG_SEVERITY_DEBUG) level = log::Level::Debug;
  if (args->severity == GPR_LOG_SEVERITY_INFO) level = log::Level::Info;
  Write(level, "grpc", args->file, args->line, args->message == nullptr ? "" : args->message, true);
}

}  // namespace

void RouteLibraryLogs() {
  TheRouting();
  google::protobuf::SetLogHandler(ProtobufLine);
  gpr_set_log_function(GrpcLine);
}

}  // namespace vontra::sdk::backend::grpcplugin
