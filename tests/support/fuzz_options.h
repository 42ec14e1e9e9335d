// The command line of the seeded fuzz programs: `--seed N --iterations N --seconds S`, each
// optional, so that a failing run replays with the same arguments.
#pragma once

#include <cstdint>

namespace vontra::test_support {

struct FuzzOptions {
  std::uint64_t seed = 1;
  long iterations = 10000;
  double seconds = 60;
};

// Unknown flags and a flag without its value are ignored.
FuzzOptions ParseFuzzOptions(int argc, char** argv);

}  // namespace vontra::test_support
