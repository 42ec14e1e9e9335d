// The stand-in for libFuzzer where clang is missing: `<program> <seconds> <seed dir>` reads every
// file of the seed directory, then for the given time checks inputs made from them by byte
// flips, insertions, deletions and truncations, from a fixed random seed so that a failure
// repeats. Now and then an input joins the corpus as a starting point of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace vontra::test_support {

struct SeedMutationLoop {
  const char* name;  // for the usage line and the closing count
  // Inserts something the target understands (a token, a header) into `input` at `at`.
  std::function<void(std::string& input, std::size_t at, std::mt19937_64& rng)> insert;
  // Checks one input; aborts on a fault.
  std::function<void(std::string_view input)> check;
  // Inputs of this size or more never join the corpus.
  std::size_t keep_below = static_cast<std::size_t>(-1);
};

// The exit status of the program: 2 on a wrong command line or an empty seed directory.
int RunSeedMutationLoop(const SeedMutationLoop& loop, int argc, char** argv);

}  // namespace vontra::test_support
