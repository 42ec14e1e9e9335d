/*
 * Collects samples as numeric references into shared tables and resolves addresses to source lines
 * at the end. AddSample turns texts into string indexes through Str and addresses into location
 * IDs through LocationID, so repeated ones are stored once. Serialize then asks the symbolizer
 * about each distinct address and adds the locations, functions and mappings that those IDs refer
 * to. It appends to the same profile, so call it once, after the last sample.
 */
#include "sdk/profiling/profile_builder.h"

#include <map>
#include <tuple>

#include "sdk/profiling/symbolizer.h"

namespace vontra::sdk::profiling {
namespace {

// Functions whose frames are the allocation machinery or the samplers, not the program.
bool IsRuntimeFunction(const std::string& name) {
  // Matched as prefixes, so that "operator new" also covers the array form and the argument list.
  static constexpr std::string_view kPrefixes[] = {
      "operator new",       "operator delete", "vontra::sdk::profiling::", "malloc", "calloc", "realloc", "free",
      "pthread_mutex_lock", "pthread_cond_",   "pthread_rwlock_"};
  for (std::string_view p : kPrefixes) {
    if (name.compare(0, p.size(), p) == 0) return true;
  }
  return false;
}

}  // namespace

ProfileBuilder::ProfileBuilder(std::vector<ValueTypeName> sample_types, ValueTypeName period_type, int64_t period,
                               int64_t time_nanos) {
  // The pprof format requires string 0 to be empty. The map gets the same entry, which keeps its
  // size equal to the next free index.
  profile_.add_string_table("");
  strings_.emplace("", 0);
  for (const ValueTypeName& t : sample_types) {
    auto* vt = profile_.add_sample_type();
    vt->set_type(Str(t.type));
    vt->set_unit(Str(t.unit));
  }
  profile_.mutable_period_type()->set_type(Str(period_type.type));
  profile_.mutable_period_type()->set_unit(Str(period_type.unit));
  profile_.set_period(period);
  profile_.set_time_nanos(time_nanos);
}

int64_t ProfileBuilder::Str(const std::string& s) {
  // The size is taken before the insertion, so the first new text after the constructor's empty
  // one gets index 1.
  auto [it, fresh] = strings_.try_emplace(s, static_cast<int64_t>(strings_.size()));
  if (fresh) profile_.add_string_table(s);
  return it->second;
}

uint64_t ProfileBuilder::LocationID(uint64_t address) {
  // IDs start at 1 because pprof reserves 0 for no location; the address of ID n is at
  // addresses_[n - 1].
  auto [it, fresh] = locations_.try_emplace(address, addresses_.size() + 1);
  if (fresh) addresses_.push_back(address);
  return it->second;
}

void ProfileBuilder::AddSample(std::span<const uint64_t> stack, std::span<const int64_t> values,
                               std::span<const SampleLabel> labels) {
  auto* sample = profile_.add_sample();
  // The order is kept as given, since pprof also expects the innermost location first.
  for (uint64_t address : stack) sample->add_location_id(LocationID(address));
  for (int64_t v : values) sample->add_value(v);
  for (const SampleLabel& l : labels) {
    auto* label = sample->add_label();
    label->set_key(Str(l.key));
    if (!l.str.empty()) {
      label->set_str(Str(l.str));
    } else {
      label->set_num(l.num);
      if (!l.num_unit.empty()) label->set_num_unit(Str(l.num_unit));
    }
  }
}

size_t ProfileBuilder::RuntimeFramePrefix(std::span<const uint64_t> stack) {
  size_t prefix = 0;
  WithSymbolizer([&](Symbolizer& symbolizer) {
    while (prefix < stack.size()) {
      const std::vector<SourceFrame>& frames = symbolizer.Frames(stack[prefix]);
      // An address without known frames ends the prefix, so unresolved code counts as the
      // program's. A stack of operator new, malloc_hook, main, operator new gives 2: the walk
      // stops at main and does not look further.
      if (frames.empty() || !IsRuntimeFunction(frames.back().function)) break;
      ++prefix;
    }
  });
  return prefix;
}

std::string ProfileBuilder::Serialize() {
  WithSymbolizer([&](Symbolizer& symbolizer) {
    const std::vector<ExecutableMapping>& mappings = symbolizer.mappings();
    std::vector<bool> used(mappings.size(), false);
    // Functions are keyed by their names and file, so that inlined copies share one.
    std::map<std::tuple<std::string, std::string, std::string>, uint64_t> functions;
    for (size_t i = 0; i < addresses_.size(); ++i) {
      auto* loc = profile_.add_location();
      loc->set_id(i + 1);
      loc->set_address(addresses_[i]);
      const int m = symbolizer.MappingOf(addresses_[i]);
      // A negative result leaves the mapping ID at 0, which pprof reads as no mapping.
      if (m >= 0) {
        loc->set_mapping_id(static_cast<uint64_t>(m) + 1);
        used[static_cast<size_t>(m)] = true;
      }
      for (const SourceFrame& f : symbolizer.Frames(addresses_[i])) {
        // The ID is the map's size before the insertion plus 1, so function IDs run from 1 without
        // gaps.
        auto [it, fresh] = functions.try_emplace({f.function, f.system_name, f.file}, functions.size() + 1);
        if (fresh) {
          auto* fn = profile_.add_function();
          fn->set_id(it->second);
          fn->set_name(Str(f.function));
          fn->set_system_name(Str(f.system_name));
          fn->set_filename(Str(f.file));
          fn->set_start_line(f.start_line);
        }
        auto* line = loc->add_line();
        line->set_function_id(it->second);
        line->set_line(f.line);
      }
    }
    for (size_t i = 0; i < mappings.size(); ++i) {
      // Mappings without a sampled address are left out, but the IDs still follow the symbolizer's
      // index, matching those set on the locations: if just the first and third are used, they are
      // written as 1 and 3.
      if (!used[i]) continue;
      auto* mapping = profile_.add_mapping();
      mapping->set_id(i + 1);
      mapping->set_memory_start(mappings[i].start);
      mapping->set_memory_limit(mappings[i].limit);
      mapping->set_file_offset(mappings[i].offset);
      mapping->set_filename(Str(mappings[i].file));
      mapping->set_build_id(Str(mappings[i].build_id));
      // These flags tell pprof that the names and lines are already resolved, so it need not
      // symbolise the addresses itself.
      mapping->set_has_functions(true);
      mapping->set_has_filenames(true);
      mapping->set_has_line_numbers(true);
      mapping->set_has_inline_frames(true);
    }
  });
  return profile_.SerializeAsString();
}

}  // namespace vontra::sdk::profiling
