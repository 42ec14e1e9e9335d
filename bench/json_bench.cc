// JSON frame encoding and decoding against reference points measured in the same run:
//   encoding (IncludeAll) against RapidJSON's Writer writing the same values as nested arrays;
//   decoding into a frame against simdjson's DOM parse of the same bytes;
//   the memory one encoding allocates, counted with a replaced global operator new.
// The fixture: 1,000,000 rows of a time field, a nullable float64 (10% nulls), a nullable int64,
// a nullable string of about 12 bytes (5% nulls) and a bool.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/allocation_counter.h"
#include "bench/support/cpu_steal.h"
#include "bench/support/goal.h"
#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_reader.h"
#include "sdk/data/json/json_frame_writer.h"
#include "sdk/data/json/json_source.h"
#include "sdk/memory/huge_pages.h"

namespace vontra::sdk::data {
namespace {

// Times encoders and decoders over one shared frame, which is built on first use together with its
// JSON text and a padded copy of that text. The registered benchmarks run first under a console
// reporter that stores their times and counters by name and prints ratios from them once the table
// is complete. A second pass then measures the same pairs again in alternation, outside the
// benchmark library, because the registered benchmarks run one after another and a change in
// machine load can fall on just one side of a pair. Names, row counts and column order are
// repeated as literals in several places and must be changed together.
constexpr size_t kRows = 1'000'000;

// The three members hold the same data, so encoders start from the frame and decoders from text
// that this program's own encoder wrote.
struct Fixture {
  std::shared_ptr<Frame> frame;
  std::string json;
  simdjson::padded_string padded;
};

std::shared_ptr<Frame> MakeFrame(size_t rows) {
  // The fixed seed makes the data the same in each run. The columns share one generator and a null
  // takes one draw where a value takes two, so adding or reordering a draw changes the values that
  // follow it.
  std::mt19937_64 rng(7);
  std::vector<Time> times;
  std::vector<std::optional<double>> floats;
  std::vector<std::optional<int64_t>> ints;
  std::vector<std::optional<std::string>> strings;
  std::vector<bool> bools;
  const int64_t start_ms = 1'700'000'000'000;
  for (size_t i = 0; i < rows; ++i) {
    // Rows are one second apart, on whole milliseconds.
    times.push_back(Time::FromUnixMilli(start_ms + static_cast<int64_t>(i) * 1000));
    // A tenth of the rows are null. The others have at most three decimals: a draw of 1234567
    // becomes 1234.567, and the largest value is 9999.999.
    floats.push_back(rng() % 10 == 0 ? std::nullopt
                                     : std::optional<double>(static_cast<double>(rng() % 10'000'000) / 1000.0));
    // One row in 20 is null here, half the share of the float column.
    ints.push_back(rng() % 20 == 0 ? std::nullopt
                                   : std::optional<int64_t>(static_cast<int64_t>(rng() % 1'000'000'000)));
    // The number runs from 1000000 to 9999999 and so has seven digits; with "host-" each text is
    // exactly 12 bytes.
    strings.push_back(rng() % 20 == 0
                          ? std::nullopt
                          : std::optional<std::string>("host-" + std::to_string(1'000'000 + rng() % 9'000'000)));
    bools.push_back(rng() % 2 == 0);
  }
  // RapidJSONEncode picks the columns by position and type, so this order has to match the indexes
  // there.
  return NewFrame("response", NewField<Time>("time", nullptr, times), NewField<double>("value", nullptr, floats),
                  NewField<int64_t>("count", nullptr, ints), NewField<std::string>("host", nullptr, strings),
                  NewField<bool>("up", nullptr, bools));
}

const Fixture& Get() {
  // Built once, on the first call, and kept until the process ends; references into it stay valid
  // for every benchmark.
  static const Fixture* fixture = [] {
    auto* f = new Fixture;
    f->frame = MakeFrame(kRows);
    // The document as FrameToJSON hands it out, spare capacity and all.
    f->json = std::move(FrameToJSON(*f->frame, IncludeAll)).value();
    // simdjson reads some bytes beyond the end of its input. Making the padded copy here keeps
    // that copy out of the timed parse.
    f->padded = simdjson::padded_string(f->json);
    return f;
  }();
  return *fixture;
}

void BM_EncodeFrameJSON(benchmark::State& state) {
  const Frame& frame = *Get().frame;
  size_t bytes = 0;
  // The returned string is freed at the end of each pass, so the time covers allocating and
  // releasing the output as well as writing it.
  for (auto _ : state) {
    auto json = FrameToJSON(frame, IncludeAll);
    bytes = json->size();
    benchmark::DoNotOptimize(json->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// The same document written into a writer that is reused, without copying the bytes out.
void BM_WriteFrameJSONBuffer(benchmark::State& state) {
  const Frame& frame = *Get().frame;
  JsonWriter w;
  for (auto _ : state) {
    // The writer outlives the iterations, so each document has to start from an empty one; the
    // size read after the loop is then that of a single document.
    w.Clear();
    if (auto err = WriteFrameJSON(w, frame, IncludeAll, frame.RefID)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(w.View().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(w.Size() * state.iterations()));
}

// Hands `size` bytes out as a string of their own the way FrameToJSON hands out its document: the
// string reserved with the reader's padding, its whole 2 MiB pages advised as huge pages, then the
// copy.
std::string HandOut(const char* data, size_t size) {
  std::string out;
  out.reserve(size + vontra::sdk::data::kJsonReadPadding);
  vontra::sdk::data::AdviseHugePages(out.data(), size);
  out.append(data, size);
  return out;
}

// Writes the fixture's values with RapidJSON as nested arrays ({"values":[[...],...]}); with
// copy_out the bytes are handed out as FrameToJSON hands out its own. Returns the document's size.
size_t RapidJSONEncode(rapidjson::StringBuffer& buffer, bool copy_out) {
  const Frame& frame = *Get().frame;
  const auto& times = frame.Fields[0]->Typed<Time>();
  const auto& floats = frame.Fields[1]->Typed<double>();
  const auto& ints = frame.Fields[2]->Typed<int64_t>();
  const auto& strings = frame.Fields[3]->Typed<std::string>();
  const auto& bools = frame.Fields[4]->Typed<bool>();
  buffer.Clear();
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("values");
  w.StartArray();
  w.StartArray();
  for (const Time& t : times.values()) w.Int64(t.unix_nanos / 1'000'000);
  w.EndArray();
  w.StartArray();
  for (size_t i = 0; i < kRows; ++i) floats.Valid(i) ? w.Double(floats.values()[i]) : w.Null();
  w.EndArray();
  w.StartArray();
  for (size_t i = 0; i < kRows; ++i) ints.Valid(i) ? w.Int64(ints.values()[i]) : w.Null();
  w.EndArray();
  w.StartArray();
  for (size_t i = 0; i < kRows; ++i) {
    if (strings.Valid(i)) {
      const std::string_view s = strings.View(i);
      w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    } else {
      w.Null();
    }
  }
  w.EndArray();
  w.StartArray();
  for (uint8_t b : bools.values()) w.Bool(b != 0);
  w.EndArray();
  w.EndArray();
  w.EndObject();
  if (copy_out) {
    std::string out = HandOut(buffer.GetString(), buffer.GetSize());
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(buffer.GetString());
  return buffer.GetSize();
}

// The same values through RapidJSON's Writer; with copy_out the bytes are handed out as
// FrameToJSON hands out its own.
template <bool copy_out>
void BM_EncodeRapidJSONWriter(benchmark::State& state) {
  // Shared by all iterations, so only the early ones pay for its growth.
  rapidjson::StringBuffer buffer;
  size_t bytes = 0;
  for (auto _ : state) bytes = RapidJSONEncode(buffer, copy_out);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_DecodeFrameJSON(benchmark::State& state) {
  const std::string& json = Get().json;
  // One reader serves all iterations, as one parser does in the simdjson benchmark it is compared
  // with.
  FrameJSONReader reader;
  for (auto _ : state) {
    auto frame = std::make_unique<Frame>();
    if (auto err = reader.ReadFrame(json, *frame)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(frame->Fields.data());
    // Freeing the frame is the caller's later work, not part of reading it.
    state.PauseTiming();
    // Has to happen while the timer is paused; left to the end of the loop body, the destructor
    // would be timed.
    frame.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(json.size() * state.iterations()));
}

void BM_SimdjsonDOMParse(benchmark::State& state) {
  const simdjson::padded_string& padded = Get().padded;
  // The parser keeps its buffers from one parse to the next. The parsed element points into them
  // and is valid only until the following parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(padded.size() * state.iterations()));
}

// What one steady-state encoding allocates, for the fixture and for a tenth of its rows.
void BM_EncodeAllocations(benchmark::State& state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  // The full size reuses the shared frame; the smaller one is built here, before the loop.
  auto frame = rows == kRows ? Get().frame : MakeFrame(rows);
  (void)FrameToJSON(*frame, IncludeAll);  // warms the writer pool
  uint64_t bytes = 0;
  uint64_t count = 0;
  size_t output = 0;
  for (auto _ : state) {
    // Declared outside the counted call so that the result outlives it and its size can be read
    // without adding to the count.
    errors::Result<std::string> json = std::string();
    auto counted = vontra::bench::CountAllocations([&] { json = FrameToJSON(*frame, IncludeAll); });
    // Overwritten by each iteration: the counters report the last encoding, not a sum or a mean.
    bytes = counted.bytes;
    count = counted.count;
    output = json->size();
  }
  state.counters["alloc_bytes"] = static_cast<double>(bytes);
  state.counters["allocs"] = static_cast<double>(count);
  state.counters["output_bytes"] = static_cast<double>(output);
  // Subtracted as doubles because the difference may be negative, which would wrap around in
  // unsigned arithmetic.
  state.counters["over_output"] = static_cast<double>(bytes) - static_cast<double>(output);
}

BENCHMARK(BM_EncodeFrameJSON)->Unit(benchmark::kMillisecond)->MinTime(2);
// Both instantiations of the template are given names of their own, and RatioReporter looks them
// up by exactly these strings.
BENCHMARK_TEMPLATE(BM_EncodeRapidJSONWriter, true)
    ->Name("BM_EncodeRapidJSONWriter")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_WriteFrameJSONBuffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_TEMPLATE(BM_EncodeRapidJSONWriter, false)
    ->Name("BM_RapidJSONWriterBuffer")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_DecodeFrameJSON)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SimdjsonDOMParse)->Unit(benchmark::kMillisecond)->MinTime(2);
// The arguments come to 100000 and 1000000, the row counts that Finalize spells out as text. Three
// iterations are enough since allocations are counted here, not timed.
BENCHMARK(BM_EncodeAllocations)->Arg(kRows / 10)->Arg(kRows)->Iterations(3)->Unit(benchmark::kMillisecond);

// The ratios, from the fastest of several alternating runs of each pair: the machine's other work
// then weighs on both sides alike.
template <class A, class B>
double PairedRatio(
    A&& a, B&& b, int rounds = 11, const std::function<void()>& between = [] {}) {
  // Larger than any real duration, so the first round replaces it.
  double best_a = 1e300;
  double best_b = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    a();
    auto t1 = std::chrono::steady_clock::now();
    b();
    auto t2 = std::chrono::steady_clock::now();
    // Runs after the last clock reading, so cleanup done here counts for neither side.
    between();
    // The minimum discards rounds slowed by other work or by first-time buffer growth. The two
    // minima may come from different rounds.
    best_a = std::min(best_a, std::chrono::duration<double>(t1 - t0).count());
    best_b = std::min(best_b, std::chrono::duration<double>(t2 - t1).count());
  }
  // A ratio of times: with the reference as a, 300 ms against 200 ms gives 1.5, meaning that b is
  // 1.5 times as fast.
  return best_a / best_b;
}

void PrintPairedRatios() {
  const Frame& frame = *Get().frame;
  rapidjson::StringBuffer buffer;
  JsonWriter w;
  FrameJSONReader reader;
  simdjson::dom::parser parser;
  const double encode = PairedRatio([&] { RapidJSONEncode(buffer, true); },
                                    [&] { benchmark::DoNotOptimize(FrameToJSON(frame, IncludeAll)->size()); });
  const double encode_buffers = PairedRatio([&] { RapidJSONEncode(buffer, false); },
                                            [&] {
                                              w.Clear();
                                              if (WriteFrameJSON(w, frame, IncludeAll, frame.RefID)) std::abort();
                                            });
  std::unique_ptr<Frame> decoded;
  const double decode = PairedRatio(
      [&] {
        decoded = std::make_unique<Frame>();
        if (reader.ReadFrame(Get().json, *decoded)) std::abort();
      },
      [&] {
        simdjson::dom::element doc;
        if (parser.parse(Get().padded).get(doc)) std::abort();
      },
      11, [&] { decoded.reset(); });
  std::printf("paired: JSON encoding speed against RapidJSON Writer, bytes handed out: %.2fx\n", encode);
  std::printf("paired: JSON encoding speed against RapidJSON Writer, into reused buffers: %.2fx\n", encode_buffers);
  std::printf("paired: JSON decoding time against simdjson DOM parse: %.2fx\n", decode);
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2fx", encode);
  vontra::bench::PrintGoal("JSON encoding speed / RapidJSON Writer, same hand-out", figure, "at least 1.7x",
                           encode >= 1.7);
  std::snprintf(figure, sizeof figure, "%.2fx", decode);
  vontra::bench::PrintGoal("JSON decoding time / simdjson DOM parse", figure, "at most 1.15x", decode <= 1.15);
}

// Prints, after the table, the speed ratios against the fastest JSON libraries and their targets.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Built from function name and arguments alone, because the full benchmark name also carries
      // settings such as the minimum time and would not match the lookups in Finalize.
      const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      times_[name] = run.GetAdjustedRealTime();
      // Counters are filed under the run's name plus their own, as in
      // "BM_EncodeAllocations/100000/allocs".
      for (const auto& [counter_name, counter] : run.counters) counters_[name + "/" + counter_name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto t = [&](const std::string& name) { return times_.count(name) ? times_[name] : 0.0; };
    if (t("BM_EncodeFrameJSON") > 0 && t("BM_EncodeRapidJSONWriter") > 0) {
      std::printf("JSON encoding speed against RapidJSON Writer, bytes handed out: %.2fx\n",
                  t("BM_EncodeRapidJSONWriter") / t("BM_EncodeFrameJSON"));
    }
    if (t("BM_WriteFrameJSONBuffer") > 0 && t("BM_RapidJSONWriterBuffer") > 0) {
      std::printf("JSON encoding speed against RapidJSON Writer, into reused buffers: %.2fx\n",
                  t("BM_RapidJSONWriterBuffer") / t("BM_WriteFrameJSONBuffer"));
    }
    if (t("BM_DecodeFrameJSON") > 0 && t("BM_SimdjsonDOMParse") > 0) {
      std::printf("JSON decoding time against simdjson DOM parse: %.2fx\n",
                  t("BM_DecodeFrameJSON") / t("BM_SimdjsonDOMParse"));
    }
    for (const std::string rows : {"100000", "1000000"}) {
      const std::string key = "BM_EncodeAllocations/" + rows + "/";
      if (!counters_.count(key + "alloc_bytes")) continue;
      std::printf(
          "JSON encoding of %s rows: %.0f allocations, %.0f bytes for %.0f output bytes (%+.0f; limit +65536)\n",
          rows.c_str(), counters_[key + "allocs"], counters_[key + "alloc_bytes"], counters_[key + "output_bytes"],
          counters_[key + "over_output"]);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> counters_;
};

}  // namespace
}  // namespace vontra::sdk::data

int main(int argc, char** argv) {
  // Created ahead of all measurements and read after the last one, so its span includes the paired
  // runs too.
  const vontra::bench::StealMeter steal;
  benchmark::Initialize(&argc, argv);
  vontra::sdk::data::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Not a registered benchmark, so a filter on the command line does not leave it out.
  vontra::sdk::data::PrintPairedRatios();
  if (auto line = steal.Line(); !line.empty()) std::printf("%s\n", line.c_str());
  benchmark::Shutdown();
  return 0;
}
