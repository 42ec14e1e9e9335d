// ProfileBuilder: assembles one profile in the pprof format from stacks of this process and their
// values: the string table, one location per distinct address with its source lines (inlined
// frames included), functions, and the executable mappings with their build IDs. Built and
// serialised by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pprof/profile.pb.h"

namespace vontra::sdk::profiling {

struct ValueTypeName {
  std::string type;
  std::string unit;
};

struct SampleLabel {
  std::string key;
  std::string str;  // a text label, or
  int64_t num = 0;  // a numeric one when str is empty
  std::string num_unit;
};

class ProfileBuilder {
 public:
  ProfileBuilder(std::vector<ValueTypeName> sample_types, ValueTypeName period_type, int64_t period,
                 int64_t time_nanos);

  void SetDurationNanos(int64_t nanos) { profile_.set_duration_nanos(nanos); }
  void SetDefaultSampleType(const std::string& type) { profile_.set_default_sample_type(Str(type)); }
  // A note shown with the profile (samples lost to a bound, say).
  void AddComment(const std::string& text) { profile_.add_comment(Str(text)); }
  // One sample; `stack` is innermost first and `values` has one entry per sample type.
  void AddSample(std::span<const uint64_t> stack, std::span<const int64_t> values,
                 std::span<const SampleLabel> labels = {});
  // The number of leading (innermost) frames of `stack` that belong to the allocator or to the
  // profiler itself; all of them when no frame is of the program.
  static size_t RuntimeFramePrefix(std::span<const uint64_t> stack);

  // Resolves every location and returns the serialised, uncompressed profile.
  std::string Serialize();

 private:
  int64_t Str(const std::string& s);
  uint64_t LocationID(uint64_t address);

  perftools::profiles::Profile profile_;
  std::unordered_map<std::string, int64_t> strings_;
  std::unordered_map<uint64_t, uint64_t> locations_;
  std::vector<uint64_t> addresses_;  // by location ID - 1
};

}  // namespace vontra::sdk::profiling
