/*
 * Compares, hashes and prints label maps. The text, JSON and hash forms all walk the map in its
 * name order, so equal maps give equal results however they were filled.
 */
#include "sdk/data/labels.h"

#include <fmt/format.h>

#include "sdk/data/json_text.h"

namespace vontra::sdk::data {

std::string Fingerprint::String() const { return fmt::format("{:016x}", value); }

std::string Labels::String() const {
  std::string out;
  for (const auto& [name, value] : *this) {
    // An entry adds at least its `=`, so out is empty only before the first one, even when name
    // and value are empty.
    if (!out.empty()) out += ", ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

bool Labels::Equals(const Labels& other) const {
  // With equal sizes and unique names, finding each entry of this map in the other is enough; no
  // reverse pass is needed.
  if (size() != other.size()) return false;
  for (const auto& [name, value] : *this) {
    auto it = other.find(name);
    if (it == other.end() || it->second != value) return false;
  }
  return true;
}

bool Labels::Contains(const Labels& other) const {
  if (size() < other.size()) return false;
  for (const auto& [name, value] : other) {
    auto it = find(name);
    if (it == end() || it->second != value) return false;
  }
  return true;
}

data::Fingerprint Labels::Fingerprint() const {
  constexpr uint64_t kPrime = 0x100000001B3ULL;
  uint64_t h = 0xCBF29CE484222325ULL;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      // Multiplying before the xor is what makes this FNV-1 rather than FNV-1a; swapping the two
      // lines changes every fingerprint.
      h *= kPrime;
      h ^= c;
    }
  };
  for (const auto& [name, value] : *this) {
    feed(name);
    // The separator keeps {"ab": "c"} and {"a": "bc"} from feeding the same bytes.
    feed("\xff");
    feed(value);
    feed("\xff");
  }
  return data::Fingerprint{h};
}

void Labels::AppendJSON(std::string& out) const {
  out += '{';
  // A flag is needed because out may already hold the caller's text.
  bool first = true;
  for (const auto& [name, value] : *this) {
    if (!first) out += ',';
    first = false;
    AppendPlainString(out, name);
    out += ':';
    AppendPlainString(out, value);
  }
  out += '}';
}

std::string Labels::ToJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

bool LabelsEqual(const Labels* a, const Labels* b) {
  static const Labels kEmpty;
  return (a ? *a : kEmpty).Equals(b ? *b : kEmpty);
}

std::string LabelsString(const Labels* l) { return l ? l->String() : std::string(); }

std::shared_ptr<Labels> NewLabels(std::initializer_list<std::pair<const std::string, std::string>> entries) {
  return std::make_shared<Labels>(entries);
}

}  // namespace vontra::sdk::data
