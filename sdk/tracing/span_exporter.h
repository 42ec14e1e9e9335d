// SpanExporter: sends finished spans somewhere. The batching span processor calls Export from its
// one exporting thread, never two at a time; Shutdown is called once, after the last Export.
#pragma once

#include <vector>

#include "sdk/context/context.h"
#include "sdk/errors/error.h"
#include "sdk/tracing/span_data.h"

namespace vontra::sdk::backend::tracing {

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends `spans`, giving up at the context's deadline or soon after it is cancelled. An error
  // means they are lost.
  virtual errors::Error Export(const Context& ctx, const std::vector<SpanData>& spans) = 0;
  virtual errors::Error Shutdown(const Context& ctx) = 0;
};

}  // namespace vontra::sdk::backend::tracing
