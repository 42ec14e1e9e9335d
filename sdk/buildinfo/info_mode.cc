/*
 * Prints the version or the build information and reports each failure as an error, and formats a
 * time-stamped line for messages. RunInfoMode parses the arguments, checks the mode, and only then
 * reads the build information, so nothing is written unless all of that succeeded.
 */
#include "sdk/buildinfo/info_mode.h"

#include <ctime>

#include <fmt/format.h>

#include "sdk/buildinfo/build_info.h"
#include "sdk/buildinfo/command_line.h"

namespace vontra::sdk::buildinfo {

errors::Error RunInfoMode(std::span<const std::string> args, std::FILE* out) {
  auto options = ParseCommandLine(args);
  if (!options.ok()) return options.error();
  if (!options->BuildInfo && !options->Version) return errors::New("build info mode not enabled");

  auto info = GetBuildInfo();
  if (!info.ok()) return errors::Wrapf(info.error(), "get build info: {}", info.error());
  // With both options given, the version wins.
  const std::string text = (options->Version ? info->Version : EncodeInfo(*info)) + "\n";
  // The flush matters because stdio buffers: a full disk or closed pipe may show up only there.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return errors::New("write build info: short write");
  }
  return {};
}

std::string StandardLogLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = fmt::format("{} {}", stamp, message);
  // A message that already ends in a line feed does not get a second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace vontra::sdk::buildinfo
