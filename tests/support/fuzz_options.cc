/*
 * Reads flags and values in pairs over the defaults.
 */
#include "tests/support/fuzz_options.h"

#include <cstdlib>
#include <string_view>

namespace vontra::test_support {

FuzzOptions ParseFuzzOptions(int argc, char** argv) {
  FuzzOptions o;
  // Stops before a last flag without a value, so argv[i + 1] exists. An unknown flag is skipped
  // together with the argument after it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--seed") o.seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--iterations") o.iterations = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--seconds") o.seconds = std::strtod(argv[i + 1], nullptr);
  }
  return o;
}

}  // namespace vontra::test_support
