// profilingTracerProvider: the exporting provider seen through span-profile linking. Tracers come
// from the linking wrapper, shut-down goes to the exporting provider itself. Profiling installs its
// wrapper at start-up, before tracing is set up; shared by all threads afterwards.
#pragma once

#include <functional>
#include <memory>

#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

// Wraps a provider so that its spans can be linked with profiles.
using TracerProviderWrapper = std::function<std::shared_ptr<TracerProvider>(std::shared_ptr<TracerProvider>)>;

// Installs the wrapper that NewProfilingTracerProvider uses; null removes it.
void SetSpanProfileLinking(TracerProviderWrapper wrap);

class profilingTracerProvider final : public TracerProvider {
 public:
  profilingTracerProvider(std::shared_ptr<TracerProvider> tracerProvider, std::shared_ptr<TracerProvider> wrappedTp)
      : tracerProvider_(std::move(tracerProvider)), wrappedTp_(std::move(wrappedTp)) {}
  std::shared_ptr<const Tracer> GetTracer(std::string_view name) const override {
    return tracerProvider_->GetTracer(name);
  }
  errors::Error Shutdown(const Context& ctx) override { return wrappedTp_->Shutdown(ctx); }

 private:
  std::shared_ptr<TracerProvider> tracerProvider_;
  std::shared_ptr<TracerProvider> wrappedTp_;
};

// `exporting` behind the installed span-profile linking; without one, tracers come from
// `exporting` directly.
std::shared_ptr<TracerProvider> NewProfilingTracerProvider(std::shared_ptr<TracerProvider> exporting);

}  // namespace vontra::sdk::backend::tracing
