// A plugin for the tests: served like the real one, with a health handler that does what the
// request's "mode" header asks: "panic" throws, "print" writes to standard output and error,
// "block" takes 3 seconds whatever happens to the call.
// With VONTRA_TEST_PLUGIN_HANDLERS=none it has no handler at all.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "sdk/backend/manage.h"
#include "sdk/log/logger.h"

namespace {

using namespace vontra::sdk;

class ScriptedHealthHandler final : public backend::CheckHealthHandler {
 public:
  errors::Result<backend::CheckHealthResult> CheckHealth(const Context&,
                                                         const backend::CheckHealthRequest& req) override {
    const auto mode = req.Headers.find("mode");
    if (mode != req.Headers.end() && mode->second == "panic") {
      throw std::out_of_range("index out of range [3] with length 2");
    }
    if (mode != req.Headers.end() && mode->second == "block") {
      backend::log::DefaultLogger()->Info("Blocking for 3 seconds");
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    if (mode != req.Headers.end() && mode->second == "print") {
      std::fputs("written to stdout after the handshake\n", stdout);
      std::fflush(stdout);
      std::fputs("written to stderr after the handshake\n", stderr);
      std::fflush(stderr);
    }
    return backend::CheckHealthResult{.Status = backend::HealthStatusOk, .Message = "healthy", .JSONDetails = ""};
  }
};

}  // namespace

int main() {
  backend::ServeOpts opts;
  const char* handlers = std::getenv("VONTRA_TEST_PLUGIN_HANDLERS");
  if (handlers == nullptr || std::string_view(handlers) != "none") {
    opts.CheckHealthHandler = std::make_shared<ScriptedHealthHandler>();
  }
  return backend::ExitStatusOf(backend::Manage("vontra-test-plugin", std::move(opts)));
}
