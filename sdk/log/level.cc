/*
 * Maps a level to a string literal, so the returned view never dangles; the switch has no default,
 * which lets compilers warn about an unhandled enumerator.
 */
#include "sdk/log/level.h"

namespace vontra::sdk::backend::log {

std::string_view LevelText(Level level) {
  switch (level) {
    case Level::None:
      return "all";
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
    case Level::Off:
      return "off";
  }
  return "unknown";
}

}  // namespace vontra::sdk::backend::log
