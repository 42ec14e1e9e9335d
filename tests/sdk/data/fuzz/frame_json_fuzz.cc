// Fuzz target of the frame JSON reader: any input either fails with an error or gives a frame;
// a frame that can be written again must read back to the same document. Built for libFuzzer, or
// with VONTRA_MUTATION_LOOP as a program that mutates its seed files for a given number of seconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_reader.h"
#include "sdk/data/json/json_frame_writer.h"

namespace {

using vontra::sdk::data::Frame;

bool HasRecords(const Frame& frame) {
  if (frame.Meta) return true;
  for (const auto& field : frame.Fields) {
    if (field && field->Config) return true;
  }
  return false;
}

void Check(std::string_view input) {
  Frame frame;
  if (vontra::sdk::data::UnmarshalFrameJSON(input, frame)) return;
  auto json = vontra::sdk::data::FrameToJSON(frame, vontra::sdk::data::IncludeAll);
  if (!json.ok()) return;
  Frame back;
  if (auto err = vontra::sdk::data::UnmarshalFrameJSON(*json, back)) {
    std::fprintf(stderr, "written document does not read back: %s\n%s\n", err.Message().c_str(), json->c_str());
    std::abort();
  }
  // Meta and config records have read rules of their own (case-insensitive keys, skipped members);
  // the frame's own parts must come back byte for byte.
  if (HasRecords(frame)) return;
  auto again = vontra::sdk::data::FrameToJSON(back, vontra::sdk::data::IncludeAll);
  if (!again.ok() || *again != *json) {
    std::fprintf(stderr, "round trip changed the document:\n%s\n%s\n", json->c_str(),
                 again.ok() ? again->c_str() : again.error().Message().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifdef VONTRA_MUTATION_LOOP
#include "tests/support/seed_mutation_loop.h"

// Usage: frame_json_fuzz <seconds> <seed dir>; the insertions are JSON tokens of frame documents.
int main(int argc, char** argv) {
  static const char* kTokens[] = {"{",
                                  "}",
                                  "[",
                                  "]",
                                  ",",
                                  ":",
                                  "null",
                                  "true",
                                  "1e400",
                                  "-0",
                                  "\"\\u0000\"",
                                  "\"schema\"",
                                  "\"data\"",
                                  "\"values\"",
                                  "\"entities\"",
                                  "\"nanos\"",
                                  "\"fields\"",
                                  "\"typeInfo\"",
                                  "\"frame\"",
                                  "\"nullable\"",
                                  "\"NaN\"",
                                  "\"Inf\"",
                                  "\"NegInf\"",
                                  "\"time.Time\"",
                                  "\"*int8\"",
                                  "\"uint64\"",
                                  "\"json.RawMessage\"",
                                  "\"string\"",
                                  "\"0x7f\"",
                                  "18446744073709551616"};
  vontra::test_support::SeedMutationLoop loop;
  loop.name = "frame_json_fuzz";
  loop.insert = [](std::string& input, std::size_t at, std::mt19937_64& rng) {
    input.insert(at, kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]);
  };
  loop.check = Check;
  return vontra::test_support::RunSeedMutationLoop(loop, argc, argv);
}
#endif
