/*
 * Loads the seed files into memory, then mutates random picks from them and hands each result to
 * the target's check until the time is up. Corpus picks, edits and the target's own insertions
 * draw on one generator.
 */
#include "tests/support/seed_mutation_loop.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vontra::test_support {

int RunSeedMutationLoop(const SeedMutationLoop& loop, int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <seconds> <seed dir>\n", argv[0]);
    return 2;
  }
  std::vector<std::string> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    corpus.push_back(ss.str());
  }
  if (corpus.empty()) return 2;
  std::mt19937_64 rng(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string input = corpus[rng() % corpus.size()];
    // One to four edits. A deletion or truncation may empty the input, which ends them early, as
    // the modulo below needs a size above zero.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 4) {
        case 0:
          input[at] = static_cast<char>(rng());
          break;
        case 1:
          loop.insert(input, at, rng);
          break;
        case 2:
          // erase stops at the end of the string, so up to 8 bytes may be asked for at any valid
          // position.
          input.erase(at, 1 + rng() % 8);
          break;
        default:
          input.resize(at);
          break;
      }
    }
    loop.check(input);
    if (rng() % 16 == 0 && input.size() < loop.keep_below) corpus.push_back(input);
    ++runs;
  }
  std::printf("%s: %llu inputs\n", loop.name, static_cast<unsigned long long>(runs));
  return 0;
}

}  // namespace vontra::test_support
