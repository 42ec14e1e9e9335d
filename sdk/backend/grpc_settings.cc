/*
 * Assembles the RPC server's options and turns exceptions thrown by handlers into RPC errors.
 * defaultGRPCMiddlewares puts the metrics interceptors around the recovery ones, which run the
 * handler through Recovered. That passes the text of whatever was caught to handlePanic, which
 * logs it with a demangled stack and builds the answer. The metrics object is shared by the whole
 * process.
 */
#include "sdk/backend/grpc_settings.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "sdk/backend/rpc_server_tracing.h"
#include "sdk/backend/server_metrics.h"
#include "sdk/errors/kinds.h"
#include "sdk/log/logger.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {
namespace {

constexpr std::string_view kPanicMessage = "panic triggered";

// "binary(_ZN3foo3barEv+0x1c) [0x55d0c0]" with the symbol demangled where it can be.
std::string Demangled(std::string_view frame) {
  const auto open = frame.find('(');
  const auto plus = frame.find('+', open);
  // In "p(_Z1fv+0x1c) [0x5]" the parenthesis is at 1 and the plus at 7, so the five characters
  // "_Z1fv" are taken and the result reads "p(f()+0x1c) [0x5]". A frame without a symbol, such as
  // "p(+0x1c)", is returned as it is.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(frame);
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A plain C
  // name such as "main" gives a nonzero status and keeps the raw frame.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return std::string(frame);
  return std::string(frame.substr(0, open + 1)) + name.get() + std::string(frame.substr(plus));
}

// The current thread's stack, one frame per line, innermost first.
std::string StackTrace() {
  // At most 64 frames are recorded; on a deeper stack the outermost ones are left out.
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  // backtrace_symbols returns one block holding both the pointers and the texts, so a single free
  // releases it. If it returns null, "?" stands for each frame.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols ? Demangled(symbols.get()[i]) : std::string("?");
    out += '\n';
  }
  return out;
}

// Runs `body`; whatever it throws becomes handlePanic's answer. The unwinding of a cancelled
// thread is not a failure of the call and goes on.
template <typename Body>
errors::Error Recovered(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    // This handler must come before the catch-all: swallowing a thread's forced unwinding would
    // make the C++ runtime abort the process.
    throw;
  } catch (const std::exception& e) {
    return handlePanic(e.what());
  } catch (const errors::Error& e) {
    return handlePanic(e.Message());
  } catch (...) {
    return handlePanic("unknown exception");
  }
}

// The metrics of the process's RPC server, registered in the process-wide registry once. A clash
// with names registered before is a programming error that stops the process.
std::shared_ptr<ServerMetrics> ProcessServerMetrics() {
  // The static's initialiser runs once even when several threads arrive together. If it throws,
  // the static stays unset and the next call tries again.
  static const std::shared_ptr<ServerMetrics> metrics = [] {
    auto registered = ServerMetrics::Register(metrics::DefaultRegistry());
    if (!registered.ok()) throw std::logic_error(registered.error().Message());
    return *registered;
  }();
  return metrics;
}

}  // namespace

errors::Error handlePanic(std::string_view panic) {
  log::DefaultLogger()->Error(kPanicMessage, "error", panic, "stack", StackTrace());
  // For "boom" the caller receives "panic triggered: boom"; the stack goes to the log alone. The
  // text is copied here because the view may point into an exception that ends with the catch
  // block.
  return errors::RpcStatus(2, std::string(kPanicMessage) + ": " + std::string(panic));
}

grpcplugin::UnaryServerInterceptor UnaryPanicRecovery() {
  return [](const Context& ctx, const google::protobuf::Message&, const grpcplugin::RpcInfo&,
            const grpcplugin::UnaryHandler& handler) { return Recovered([&] { return handler(ctx); }); };
}

grpcplugin::StreamServerInterceptor StreamPanicRecovery() {
  return [](const Context& ctx, grpcplugin::ServerStream&, const grpcplugin::RpcInfo&,
            const grpcplugin::StreamHandler& handler) { return Recovered([&] { return handler(ctx); }); };
}

std::vector<grpcplugin::ServerOption> defaultGRPCMiddlewares(const ServeOpts& opts) {
  // Zero or a negative value counts as unset. The receive limit then becomes 16,777,216 bytes,
  // while the send option below is left out altogether.
  const int max_receive =
      opts.GRPCSettings.MaxReceiveMsgSize > 0 ? opts.GRPCSettings.MaxReceiveMsgSize : kDefaultMaxReceiveMsgSize;
  const auto server_metrics = ProcessServerMetrics();
  std::vector<grpcplugin::ServerOption> options;
  if (opts.GRPCSettings.MaxSendMsgSize > 0)
    options.push_back(grpcplugin::MaxSendMsgSize(opts.GRPCSettings.MaxSendMsgSize));
  options.push_back(grpcplugin::MaxRecvMsgSize(max_receive));
  options.push_back(grpcplugin::StatsHandler(NewRpcServerTracing()));
  // Recovery has to stay inside the metrics, so that a thrown exception reaches them as a returned
  // error and not as an exception passing through.
  options.push_back(grpcplugin::ChainUnaryInterceptor({server_metrics->UnaryInterceptor(), UnaryPanicRecovery()}));
  options.push_back(grpcplugin::ChainStreamInterceptor({server_metrics->StreamInterceptor(), StreamPanicRecovery()}));
  return options;
}

}  // namespace vontra::sdk::backend
