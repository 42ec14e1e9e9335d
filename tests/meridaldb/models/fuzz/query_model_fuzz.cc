// Random-mutation fuzzing of the query-model and settings readers: starts from realistic query and
// settings JSON, mutates it with bytes and JSON fragments, and checks that reading never crashes,
// always resolves a known shape, and keeps the settings' error texts and secrets apart. Seeded, so
// a failure replays with the same arguments.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "meridaldb/models/query_model.h"
#include "meridaldb/models/settings.h"
#include "tests/support/failing_input.h"
#include "tests/support/fuzz_options.h"
#include "tests/support/random_source.h"

namespace models = vontra::meridaldb::models;
using vontra::test_support::RandomSource;

namespace {

// Query and settings texts share one list because Check hands the same bytes to both readers. The
// raw strings use the delimiter j since the first text contains a parenthesis followed by a quote,
// which would end a plain raw string.
const std::vector<std::string> kSeeds = {
    R"j({"refId":"A","rawSql":"select ts as time, host, value from demo.metrics where $__timeFilter(ts)","format":"time_series"})j",
    R"j({"rawSql":"SELECT ts AS log_time, msg FROM ks.logs","format":"logs","intervalMs":1000,"maxDataPoints":500})j",
    R"j({"RAWSQL":"select * from t","Format":{"nested":[1,2.5e3,true,null,"x"]},"datasource":{"uid":"abc"}})j",
    R"j({"rawSql":"select 'as time' \u0041 \ud83d\ude00 from t","format":["table"],"FORMAT":null})j",
    R"j({"uri":"gw:443","grpcEndpoint":"gw:8090","authEndpoint":"gw:8081","user":"u","secure":true,"authKind":1})j",
    R"j({"authKind":255,"database":"d","secure":false,"auth\u212aind":0})j",
    "null",
    "",
};

// Pieces that random bytes would seldom form: half of a surrogate pair, numbers beyond a double or
// a 64-bit integer, member names, aliases, broken UTF-8, and non-ASCII letters that case mapping
// can turn into k, s and i.
const std::vector<std::string> kFragments = {
    "{",
    "}",
    "[",
    "]",
    ":",
    ",",
    "\"",
    "\\",
    "\\u",
    "\\ud800",
    "null",
    "true",
    "false",
    "-0",
    "1e400",
    "123456789012345678901234567890",
    "0.5",
    "\"rawSql\":",
    "\"format\":",
    "\"authKind\":",
    "\"secure\":",
    " as time",
    " AS LOG_TIME",
    "\xE2\x84\xAA",
    "\xC5\xBF",
    "\xC4\xB0",
    "\xff",
    "\xc3",
    "\x00",
    "\n",
    " ",
};

// Applies one to six random edits. The random numbers are drawn in a fixed order, which replaying
// a seed depends on, so adding or moving a draw changes the inputs that a seed stands for.
std::string Mutate(std::string s, RandomSource& random) {
  const auto pick = [&](std::size_t n) { return random.Pick(n); };
  const int rounds = 1 + static_cast<int>(pick(6));
  for (int r = 0; r < rounds; ++r) {
    // The extra one lets an edit land at the very end of the text.
    const std::size_t at = pick(s.size() + 1);
    switch (pick(5)) {
      case 0:
        s.insert(at, 1, static_cast<char>(pick(256)));
        break;
      case 1: {
        const std::string& f = kFragments[pick(kFragments.size())];
        // The fragment "\x00" becomes an empty string, as construction from a C string stops at
        // the zero byte. The single NUL is put back here.
        s.insert(at, f.empty() ? std::string(1, '\0') : f);
        break;
      }
      case 2:
        // Removes up to 8 bytes. At the end of the text this removes nothing, and a count that
        // runs past the end is cut.
        if (!s.empty()) s.erase(at, 1 + pick(8));
        break;
      case 3:
        // The right side of an assignment is evaluated first since C++17, so the byte is drawn
        // before the position with every conforming compiler.
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      default: {
        const std::string& other = kSeeds[pick(kSeeds.size())];
        if (!other.empty()) s.insert(at, other.substr(pick(other.size())));
        break;
      }
    }
  }
  return s;
}

// Prints the input before aborting, because the abort ends the process without returning to main.
[[noreturn]] void Fail(const char* what, const std::string& input) {
  vontra::test_support::PrintFailingInput("fuzz", what, input);
  std::abort();
}

// Either reader may refuse the input; what is checked is the state after success and the error
// after failure.
void Check(const std::string& input) {
  vontra::sdk::backend::DataQuery query;
  query.JSON = input;
  auto loaded = models::LoadQueryModel(query);
  if (loaded.ok()) {
    if (loaded->Format.state() == models::FormatValue::State::Absent) Fail("format left absent", input);
    const auto shape = static_cast<std::uint32_t>(models::getFormat(loaded->Format));
    // The unsigned cast turns a negative shape into a large number, so one comparison covers both
    // ends of 0 to 2.
    if (shape > 2) Fail("a shape the readers never produce", input);
  } else if (loaded.error().Message().empty()) {
    Fail("an error without text", input);
  }

  // No seed or fragment holds this text, so if it appears in an error it came from the secrets and
  // not from quoted input.
  const std::string secret = "s3cr3t-\x01";
  vontra::sdk::backend::DataSourceInstanceSettings instance;
  instance.JSONData = input;
  // The third key is the start of the input itself, which puts arbitrary bytes through the key
  // matching; substr copes with inputs shorter than 16 bytes.
  instance.DecryptedSecureJSONData = {{"token", secret}, {"password", secret}, {input.substr(0, 16), secret}};
  auto settings = models::LoadSettings(instance);
  if (!settings.ok()) {
    const std::string& message = settings.error().Message();
    if (message.find(secret) != std::string::npos) Fail("a secret in an error text", input);
    if (!message.starts_with("could not unmarshal DataSourceInfo json: ") &&
        !message.starts_with("could not unmarshal secure settings: ")) {
      Fail("an unexpected error text", input);
    }
    if (settings.error().Unwrap() == nullptr) Fail("an error without its cause", input);
  } else if (!settings->Token.empty() && !settings->Password.empty()) {
    // The authentication mode selects at most one of the two secrets.
    Fail("both secrets loaded", input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const vontra::test_support::FuzzOptions o = vontra::test_support::ParseFuzzOptions(argc, argv);
  RandomSource random(o.seed);
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  // The unchanged seeds run first and are not part of the printed count.
  for (const std::string& seed : kSeeds) Check(seed);
  for (; done < o.iterations; ++done) {
    // A run that stops on time covers fewer inputs on a slow machine, but they are the same ones
    // in the same order for that seed.
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > o.seconds) break;
    std::string input = kSeeds[random.Pick(kSeeds.size())];
    // One to four passes of Mutate give between 1 and 24 edits.
    const int generations = 1 + static_cast<int>(random.Next() % 4);
    for (int g = 0; g < generations; ++g) input = Mutate(std::move(input), random);
    Check(input);
  }
  std::printf("fuzz: %ld inputs, seed %llu\n", done, static_cast<unsigned long long>(o.seed));
  return 0;
}
