/*
 * Prints the handshake, then loops forever, repeating the address with a local timestamp.
 */
#include "sdk/standalone/locator.h"

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "sdk/standalone/console.h"

namespace vontra::sdk::standalone {

void RunDummyPluginLocator(std::string_view address) {
  // The handshake must come before any other output, as the host reads it from standard output.
  WriteStdout(fmt::format("1|2|tcp|{}|grpc\n", address));
  while (true) {
    std::this_thread::sleep_for(kLocatorStatusInterval);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    // The stamp takes 19 characters and a null.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    WriteStdout(fmt::format("[{}] using address: {}\n", stamp, address));
  }
}

}  // namespace vontra::sdk::standalone
