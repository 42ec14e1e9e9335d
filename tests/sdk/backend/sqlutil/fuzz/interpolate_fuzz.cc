// Random-mutation fuzzing of macro interpolation: starts from statements that use every macro,
// mutates them with bytes and macro fragments, and checks that expansion never crashes, never runs
// away and keeps its contract. Seeded, so a failure replays with the same arguments.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/backend/sqlutil/interpolate.h"
#include "tests/support/failing_input.h"
#include "tests/support/fuzz_options.h"
#include "tests/support/random_source.h"

namespace sqlutil = vontra::sdk::data::sqlutil;
using vontra::test_support::RandomSource;

// The sanitizer's memmem wrapper re-checks the whole rest of the haystack on every call, which
// alone makes the replacement loop quadratic; the reads themselves stay checked by our own bounds.
extern "C" const char* __asan_default_options() { return "intercept_memmem=0"; }

namespace {

const std::vector<std::string> kSeeds = {
    "SELECT * FROM ks.metrics WHERE $__timeFilter(ts) AND host = 'a'",
    "SELECT $__timeGroup(ts, minute), avg(v) FROM t WHERE $__timeFrom(ts) AND $__timeTo(ts)",
    "SELECT $__column FROM $__table WHERE x > $__interval_ms LIMIT $__interval",
    "$__timeFrom(coalesce(a, b)) $__timeFrom(coalesce(a, b)) $__timeGroup(f(x, (y)), year)",
    "$__timeFilter() $__timeGroup(ts, week) $__echo(a, b, c) $__TimeFilter(ts) $__timeFilterX",
    "select '\xc3\xa9t\xc3\xa9' as time, $__timeFrom(\xe2\x82\xac) from t where $__echo()",
};

const std::vector<std::string> kFragments = {
    "$__",
    "$__timeFilter",
    "$__timeFrom",
    "$__timeTo",
    "$__timeGroup",
    "$__interval",
    "$__interval_ms",
    "$__table",
    "$__column",
    "$__echo",
    "(",
    ")",
    ",",
    "((",
    "))",
    " ",
    "'",
    "\"",
    "minute",
    "hour",
    "\xff",
    "\xe2\x82",
    "\xc2\xa0",
    "\x00",
    "$",
    "_",
    "\\",
    "\n",
};

std::string mutate(std::string s, RandomSource& random) {
  const auto pick = [&](std::size_t n) { return random.Pick(n); };
  const int rounds = 1 + static_cast<int>(pick(8));
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // a random byte
        s.insert(at, 1, static_cast<char>(pick(256)));
        break;
      case 1: {  // a macro fragment
        const std::string& f = kFragments[pick(kFragments.size())];
        s.insert(at, f.empty() ? std::string(1, '\0') : f);
        break;
      }
      case 2:  // drop a span
        if (!s.empty()) s.erase(at, 1 + pick(8));
        break;
      case 3: {  // copy a span elsewhere, which nests calls
        if (s.empty()) break;
        const std::size_t from = pick(s.size());
        const std::string span = s.substr(from, 1 + pick(32));
        s.insert(pick(s.size() + 1), span);
        break;
      }
      case 4: {  // splice in part of another seed
        const std::string& other = kSeeds[pick(kSeeds.size())];
        s.insert(at, other.substr(pick(other.size())));
        break;
      }
      case 5: {  // wrap everything in a call, which grows the expansion
        static const char* const kWrappers[] = {"$__timeFilter(", "$__timeGroup(", "$__echo(", "$__timeTo("};
        s = kWrappers[pick(4)] + s + (pick(4) == 0 ? ", day)" : ")");
        break;
      }
      default:  // flip a byte
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 + pick(255));
    }
  }
  if (s.size() > 4096) s.resize(4096);
  // Now and then a deep nest, which drives the expansion into its size and work limits.
  if (pick(2048) == 0) {
    const std::size_t depth = 20 + pick(200);
    if (pick(2)) s = "ts";
    for (std::size_t i = 0; i < depth; ++i) s = (pick(2) ? "$__timeFilter(" : "$__timeTo(") + s + ")";
  }
  return s;
}

bool check(bool ok, const char* what, const std::string& input) {
  if (!ok) vontra::test_support::PrintFailingInput("interpolate fuzz", what, input);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const vontra::test_support::FuzzOptions opts = vontra::test_support::ParseFuzzOptions(argc, argv);
  RandomSource random(opts.seed);
  const sqlutil::Macros custom = {
      {"echo",
       [](const sqlutil::Query&, const std::vector<std::string>& args) -> vontra::sdk::errors::Result<std::string> {
         std::string out;
         for (const std::string& a : args) out += "[" + a + "]";
         return out;
       }},
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(opts.seconds);

  std::vector<std::string> corpus = kSeeds;
  long runs = 0, failed_expansions = 0;
  for (; runs < opts.iterations && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::string input = mutate(corpus[random.Next() % corpus.size()], random);

    sqlutil::Query q;
    q.RawSQL = input;
    q.Interval = std::chrono::nanoseconds(static_cast<std::int64_t>(random.Next()));
    q.TimeRange.From = vontra::sdk::backend::Time(std::chrono::nanoseconds(static_cast<std::int64_t>(random.Next())));
    q.TimeRange.To = vontra::sdk::backend::Time(std::chrono::nanoseconds(static_cast<std::int64_t>(random.Next())));
    q.Table = "ks.t";
    const vontra::sdk::errors::Result<std::string> got =
        sqlutil::Interpolate(q, random.Next() % 2 ? custom : sqlutil::Macros{});
    if (!got.ok()) ++failed_expansions;

    if (input.find("$__") == std::string::npos &&
        !check(got.ok() && got.value() == input, "text without macros changed", input)) {
      return 1;
    }
    if (!check(!got.ok() || got.value().size() <= (std::size_t{16} << 20), "expansion ran past its size limit", input))
      return 1;

    const std::size_t paren = input.find('(');
    if (paren != std::string::npos) {
      const sqlutil::ParsedArgs parsed = sqlutil::parseArgs(std::string_view(input).substr(paren));
      if (!check(parsed.consumed < 0 || (static_cast<std::size_t>(parsed.consumed) <= input.size() - paren &&
                                         input[paren + static_cast<std::size_t>(parsed.consumed) - 1] == ')'),
                 "argument list did not end at a closing parenthesis", input)) {
        return 1;
      }
    }
    // Keep inputs that expanded cleanly and are still small as new starting points.
    if (got.ok() && input.size() < 1024 && corpus.size() < 512 && random.Next() % 8 == 0) corpus.push_back(input);
  }
  std::printf("interpolate fuzz: %ld inputs from seed %llu, %ld stopped with an error\n", runs,
              static_cast<unsigned long long>(opts.seed), failed_expansions);
  return 0;
}
