/*
 * Keeps one process-wide wrapper behind a mutex, both created on first use, and applies it when a
 * profiling provider is built.
 */
#include "sdk/tracing/export/profiling_tracer_provider.h"

#include <mutex>

namespace vontra::sdk::backend::tracing {
namespace {

std::mutex& LinkingMu() {
  static std::mutex mu;
  return mu;
}
TracerProviderWrapper& Linking() {
  static TracerProviderWrapper wrap;
  return wrap;
}

}  // namespace

void SetSpanProfileLinking(TracerProviderWrapper wrap) {
  std::lock_guard lock(LinkingMu());
  Linking() = std::move(wrap);
}

std::shared_ptr<TracerProvider> NewProfilingTracerProvider(std::shared_ptr<TracerProvider> exporting) {
  TracerProviderWrapper wrap;
  {
    // Copied under the lock but called after its release, so the wrapper may itself call
    // SetSpanProfileLinking without a deadlock.
    std::lock_guard lock(LinkingMu());
    wrap = Linking();
  }
  auto tracers = wrap ? wrap(exporting) : exporting;
  return std::make_shared<profilingTracerProvider>(std::move(tracers), std::move(exporting));
}

}  // namespace vontra::sdk::backend::tracing
