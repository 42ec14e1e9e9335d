// Letter-case helpers for matching JSON keys and statement texts without regard to case. They fold
// the way Unicode simple case folding does for every character that folds onto ASCII, so "K"
// (Kelvin sign) and "ſ" (long s) match "k" and "s". Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace vontra::meridaldb::models {

// True when `a` and `b` are equal without regard to letter case. Exact when one side is ASCII, as
// every name and word this program compares against is; other non-ASCII bytes compare as they are.
bool EqualFold(std::string_view a, std::string_view b);

// `text` in lower case for substring tests against ASCII words: ASCII letters are lowered, and the
// two characters whose lower case is ASCII ("İ" gives "i", the Kelvin sign "k"); every other byte
// stays as it is.
std::string ToLower(std::string_view text);

}  // namespace vontra::meridaldb::models
