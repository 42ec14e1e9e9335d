// A mutation loop around a fuzz target: it starts from the target's seeds and mutates inputs from a
// growing pool (bit flips, boundary bytes, insertions, deletions, copies, splices, truncations) for
// a given time or number of runs. Seeded, so a failure repeats with the same arguments; the input
// that failed is written to <program>-crash.bin when a sanitizer stops the run.
//
//   <program> [--seconds S] [--runs N] [--seed K] [--max-len L]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/fuzz_driver.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The input being run, kept for the death callback.
std::string g_current;
std::string g_crash_path;

void SaveCurrent() {
  std::ofstream out(g_crash_path, std::ios::binary | std::ios::trunc);
  out.write(g_current.data(), static_cast<std::streamsize>(g_current.size()));
  std::fprintf(stderr, "fuzz: the failing input (%zu bytes) is in %s\n", g_current.size(), g_crash_path.c_str());
}

struct Options {
  double seconds = 10;
  unsigned long long runs = ~0ull;
  unsigned long long seed = 1;
  size_t max_len = 1 << 14;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--seconds")
      o.seconds = std::strtod(argv[i + 1], nullptr);
    else if (flag == "--runs")
      o.runs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--seed")
      o.seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--max-len")
      o.max_len = std::strtoull(argv[i + 1], nullptr, 10);
    else
      std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
  }
  return o;
}

class Mutator {
 public:
  explicit Mutator(unsigned long long seed) : rng_(seed) {}

  size_t Pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }

  void Mutate(std::string& s, const std::vector<std::string>& pool, size_t max_len) {
    for (size_t edits = 1 + Pick(4); edits > 0; --edits) {
      const size_t at = Pick(s.size() + 1);
      switch (Pick(9)) {
        case 0:
          if (!s.empty()) s[Pick(s.size())] ^= static_cast<char>(1u << Pick(8));
          break;
        case 1: {
          static constexpr unsigned char kBoundary[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0xc3, 0xed, 0xf4};
          if (!s.empty()) s[Pick(s.size())] = static_cast<char>(kBoundary[Pick(sizeof kBoundary)]);
          break;
        }
        case 2:
          s.insert(at, 1, static_cast<char>(rng_()));
          break;
        case 3:
          s.erase(at, 1 + Pick(16));
          break;
        case 4: {  // a copy of a piece of itself
          if (s.empty()) break;
          const size_t from = Pick(s.size());
          const std::string piece = s.substr(from, 1 + Pick(32));
          s.insert(Pick(s.size() + 1), piece);
          break;
        }
        case 5: {  // a piece of another input
          const std::string& other = pool[Pick(pool.size())];
          if (other.empty()) break;
          const size_t from = Pick(other.size());
          s.insert(at, other.substr(from, 1 + Pick(64)));
          break;
        }
        case 6:
          s.resize(s.size() / 2 + Pick(s.size() / 2 + 1));
          break;   // cut somewhere in the second half
        case 7: {  // a large or negative varint, where lengths and counts live
          static constexpr std::string_view kVarints[] = {"\xff\xff\xff\xff\x0f",
                                                          "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01",
                                                          "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", "\x7f"};
          s.insert(at, kVarints[Pick(std::size(kVarints))]);
          break;
        }
        default:
          if (!s.empty()) s[Pick(s.size())] = static_cast<char>(rng_());
      }
    }
    if (s.size() > max_len) s.resize(max_len);
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  g_crash_path = std::string(argv[0]) + "-crash.bin";
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SaveCurrent);

  std::vector<std::string> pool = FuzzSeeds();
  if (pool.empty()) pool.emplace_back();
  const size_t seeds = pool.size();
  for (const std::string& seed : pool) {
    g_current = seed;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(g_current.data()), g_current.size());
  }

  constexpr size_t kPoolLimit = 4096;
  Mutator m(o.seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
  unsigned long long runs = 0, accepted = 0;
  while (runs < o.runs && (runs % 64 != 0 || std::chrono::steady_clock::now() < deadline)) {
    // A quarter of the runs start again from a seed, so the pool cannot drift into trivial inputs.
    g_current = pool[m.Pick(4) == 0 ? m.Pick(seeds) : m.Pick(pool.size())];
    m.Mutate(g_current, pool, o.max_len);
    const bool parsed =
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(g_current.data()), g_current.size()) == 0;
    ++runs;
    accepted += parsed;
    // Keep some mutants to mutate further; past the limit they replace older mutants, never seeds.
    if (parsed && m.Pick(8) == 0) {
      if (pool.size() < kPoolLimit) {
        pool.push_back(g_current);
      } else {
        pool[seeds + m.Pick(kPoolLimit - seeds)] = g_current;
      }
    }
  }
  std::printf("fuzz: %llu inputs (%llu parsed) from %zu seeds in %.0f s (seed %llu), pool %zu\n", runs, accepted, seeds,
              o.seconds, o.seed, pool.size());
  return 0;
}
