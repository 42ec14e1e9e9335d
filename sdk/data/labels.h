// Labels: the dimension labels of a field, a map from label name to value ordered by name in
// ascending byte order. A plain value type; a field shares its labels map by reference
// (std::shared_ptr, null meaning "no labels map"). Not synchronised.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vontra::sdk::data {

// A 64-bit FNV-1 hash of a Labels value.
struct Fingerprint {
  uint64_t value = 0;
  // Exactly 16 lowercase hexadecimal digits.
  std::string String() const;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

class Labels : public std::map<std::string, std::string> {
 public:
  using std::map<std::string, std::string>::map;

  // "a=1, b=2": entries by name, joined by ", ", nothing quoted; empty labels give "".
  std::string String() const;
  // Same entries with the same values.
  bool Equals(const Labels& other) const;
  // Every entry of `other` is in this one with the same value.
  bool Contains(const Labels& other) const;
  Labels Copy() const { return *this; }
  // FNV-1 over name, 0xFF, value, 0xFF of every entry in name order.
  data::Fingerprint Fingerprint() const;
  // {"a":"1","b":"2"} with the plain string escaping; {} when empty.
  std::string ToJSON() const;
  void AppendJSON(std::string& out) const;
};

// Absent labels behave as empty ones in these.
bool LabelsEqual(const Labels* a, const Labels* b);
std::string LabelsString(const Labels* l);

// A shared labels map with the given entries.
std::shared_ptr<Labels> NewLabels(std::initializer_list<std::pair<const std::string, std::string>> entries = {});

}  // namespace vontra::sdk::data
