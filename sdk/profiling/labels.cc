/*
 * Keeps profiler labels as immutable sets, encoded once at construction so that a signal handler
 * can copy them as plain bytes. WithLabels merges labels into a child context and returns the new
 * set, which SetThreadLabels can then make current on a thread. CopyThreadLabels takes the encoded
 * bytes of the current set, and DecodeLabels turns such bytes back into pairs.
 */
#include "sdk/profiling/labels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace vontra::sdk::profiling {
namespace {

const ContextKey<LabelSetPtr> kLabelsKey("profiling.labels");

std::atomic<long> g_left_out{0};

// The owner keeps the set alive; the raw pointer is what the signal handler reads.
thread_local LabelSetPtr t_owner;
thread_local const LabelSet* volatile t_current = nullptr;

}  // namespace

LabelSet::LabelSet(LabelList labels) {
  std::map<std::string, std::string> sorted;
  for (auto& [k, v] : labels) sorted[std::move(k)] = std::move(v);
  labels_.assign(sorted.begin(), sorted.end());
  std::size_t need = 0;
  for (const auto& [k, v] : labels_) need += k.size() + v.size() + 2;
  // An oversized set keeps labels_ but has an empty encoding, so children made by WithLabels still
  // inherit its pairs. The pair (a, xy) needs 1 + 2 + 2 = 5 bytes.
  if (need > kMaxLabelBytes) {
    g_left_out.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  for (const auto& [k, v] : labels_) {
    std::memcpy(encoded_ + size_, k.data(), k.size());
    size_ += k.size();
    encoded_[size_++] = '\0';
    std::memcpy(encoded_ + size_, v.data(), v.size());
    size_ += v.size();
    encoded_[size_++] = '\0';
  }
}

LabelSetPtr LabelsFromContext(const Context& ctx) {
  const LabelSetPtr* labels = ctx.Value(kLabelsKey);
  return labels != nullptr ? *labels : nullptr;
}

std::pair<Context, LabelSetPtr> WithLabels(const Context& ctx, const LabelList& more) {
  LabelList all;
  if (LabelSetPtr current = LabelsFromContext(ctx)) all = current->labels();
  // Added last, because the LabelSet constructor lets the later of two equal keys win.
  all.insert(all.end(), more.begin(), more.end());
  auto set = std::make_shared<const LabelSet>(std::move(all));
  return {ctx.WithValue(kLabelsKey, set), set};
}

void SetThreadLabels(LabelSetPtr labels) {
  LabelSetPtr previous = std::move(t_owner);
  t_owner = std::move(labels);
  // The handler sees either set whole; the previous one lives until after the switch.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_current = t_owner.get();
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

LabelSetPtr ThreadLabels() { return t_owner; }

// Takes no lock, allocates nothing and leaves the reference count alone, as a signal handler
// requires. The constructor's limit ensures that the bytes fit in `out`.
std::size_t CopyThreadLabels(char* out) {
  const LabelSet* current = t_current;
  if (current == nullptr) return 0;
  const std::string_view encoded = current->encoded();
  std::memcpy(out, encoded.data(), encoded.size());
  return encoded.size();
}

LabelList DecodeLabels(std::string_view encoded) {
  LabelList out;
  while (!encoded.empty()) {
    const std::size_t k = encoded.find('\0');
    // An incomplete pair ends the decoding but keeps the pairs before it: a, NUL, xy, NUL, b gives
    // just (a, xy).
    if (k == std::string_view::npos) break;
    const std::size_t v = encoded.find('\0', k + 1);
    if (v == std::string_view::npos) break;
    out.emplace_back(std::string(encoded.substr(0, k)), std::string(encoded.substr(k + 1, v - k - 1)));
    encoded.remove_prefix(v + 1);
  }
  return out;
}

long LabelsLeftOut() { return g_left_out.load(std::memory_order_relaxed); }

}  // namespace vontra::sdk::profiling
