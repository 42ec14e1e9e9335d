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
#include "sdk/data/json_frame_reader.h"
#include "sdk/data/json_frame_writer.h"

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
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

// Usage: frame_json_fuzz <seconds> <seed dir>. Mutates the seeds with byte flips, token insertions,
// deletions and truncations, from a fixed random seed so that a failure repeats.
int main(int argc, char** argv) {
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
  static const char* kTokens[] = {"{", "}", "[", "]", ",", ":", "null", "true", "1e400", "-0", "\"\\u0000\"",
                                  "\"schema\"", "\"data\"", "\"values\"", "\"entities\"", "\"nanos\"",
                                  "\"fields\"", "\"typeInfo\"", "\"frame\"", "\"nullable\"", "\"NaN\"",
                                  "\"Inf\"", "\"NegInf\"", "\"time.Time\"", "\"*int8\"", "\"uint64\"",
                                  "\"json.RawMessage\"", "\"string\"", "\"0x7f\"", "18446744073709551616"};
  std::mt19937_64 rng(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string input = corpus[rng() % corpus.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const size_t at = rng() % input.size();
      switch (rng() % 4) {
        case 0: input[at] = static_cast<char>(rng()); break;
        case 1: input.insert(at, kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]); break;
        case 2: input.erase(at, 1 + rng() % 8); break;
        default: input.resize(at); break;
      }
    }
    Check(input);
    if (rng() % 16 == 0) corpus.push_back(input);
    ++runs;
  }
  std::printf("frame_json_fuzz: %llu inputs\n", static_cast<unsigned long long>(runs));
  return 0;
}
#endif
