/*
 * Reads the settings and, when profiling is on, configures the samplers before it starts the
 * server, so the first request finds them already set up. When profiling is off it returns before
 * it touches any of them.
 */
#include "sdk/profiling/setup_profiler.h"

#include <memory>

#include "sdk/profiling/contention_sampler.h"
#include "sdk/profiling/heap_sampler.h"
#include "sdk/profiling/profiler_settings.h"
#include "sdk/profiling/profiling_server.h"

namespace vontra::sdk::profiling {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kAllInterfaces[] = "0.0.0.0";

// Lives until the process exits, which stops the server and joins its thread.
std::unique_ptr<ProfilingServer>& Server() {
  static std::unique_ptr<ProfilingServer> server;
  return server;
}

}  // namespace

void setupProfiler(std::string_view pluginID) {
  const auto& logger = backend::log::DefaultLogger();
  const ProfilerSettings settings = ReadProfilerSettings(pluginID, ProcessEnv(), *logger);
  if (!settings.enabled) return;
  logger->Info("Profiling enabled", "port", settings.port, "blockProfileRate", settings.block_rate, "mutexProfileRate",
               settings.mutex_rate);
  if (settings.all_interfaces) {
    logger->Warn(
        "Profiling server listens on all network interfaces; its profiles are open to anyone who can reach the port",
        "port", settings.port);
  }
  contention::SetBlockRate(settings.block_rate);
  contention::SetMutexRate(settings.mutex_rate);
  heap::Enable(heap::kDefaultRate);
  // Start returns before the port is bound, so a bind failure shows only in the log. A server
  // already held is destroyed only after the new one has started, so a second call could find its
  // port still taken.
  Server() = ProfilingServer::Start(settings.all_interfaces ? kAllInterfaces : kLoopback, settings.port);
}

}  // namespace vontra::sdk::profiling
