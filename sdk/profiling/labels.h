// Profiler labels: key/value texts attached to the CPU samples of the thread that carries them,
// so that a profile can be cut by span. A label set is immutable; each thread has its current set,
// which only that thread changes and which the CPU profiler's signal handler reads on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/context/context.h"

namespace vontra::sdk::profiling {

using LabelList = std::vector<std::pair<std::string, std::string>>;

// Labels over this many bytes (keys and values with one separator byte each) are left out of the
// samples; LabelsLeftOut() counts such sets.
inline constexpr std::size_t kMaxLabelBytes = 256;

class LabelSet {
 public:
  // Keys sorted; a key given twice keeps its last value.
  explicit LabelSet(LabelList labels);
  const LabelList& labels() const { return labels_; }
  // The encoded form that samples carry: key, NUL, value, NUL, ...
  std::string_view encoded() const { return {encoded_, size_}; }

 private:
  LabelList labels_;
  char encoded_[kMaxLabelBytes];
  std::size_t size_ = 0;
};

using LabelSetPtr = std::shared_ptr<const LabelSet>;

// The labels in `ctx`, or null.
LabelSetPtr LabelsFromContext(const Context& ctx);
// A child of `ctx` whose labels are those of `ctx` with `more` added (replacing equal keys).
std::pair<Context, LabelSetPtr> WithLabels(const Context& ctx, const LabelList& more);

// The current thread's labels (null: none).
void SetThreadLabels(LabelSetPtr labels);
LabelSetPtr ThreadLabels();
// Copies the current thread's encoded labels into `out` (at least kMaxLabelBytes long); returns
// the length. Safe in a signal handler running on that thread.
std::size_t CopyThreadLabels(char* out);
// The labels of an encoded form.
LabelList DecodeLabels(std::string_view encoded);
long LabelsLeftOut();

}  // namespace vontra::sdk::profiling
