#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/data/vector.h"

namespace vontra::sdk::data {
namespace {

using Texts = std::vector<std::optional<std::string>>;

// The column's elements, after checking that its storage is what the encoders copy out: offsets
// from 0 to the byte count, never decreasing, a null empty.
Texts Read(const TypedVector<std::string>& v) {
  const auto offsets = v.offsets();
  EXPECT_EQ(offsets.size(), v.Len() + 1);
  EXPECT_EQ(offsets.front(), 0);
  EXPECT_EQ(static_cast<size_t>(offsets.back()), v.bytes().size());
  Texts out;
  for (size_t i = 0; i < v.Len(); ++i) {
    EXPECT_LE(offsets[i], offsets[i + 1]) << i;
    if (v.Valid(i)) {
      out.emplace_back(std::string(v.View(i)));
    } else {
      EXPECT_TRUE(v.View(i).empty()) << i;
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

TypedVector<std::string> Column(const Texts& texts) {
  TypedVector<std::string> v(true);
  for (const auto& t : texts) t ? v.AppendText(*t) : v.AppendNull();
  return v;
}

// Every operation that changes a text column in the middle moves the bytes after it and keeps the
// offsets of every later element right.
TEST(TextVectorTest, OperationsInTheMiddleKeepTheLayout) {
  struct Case {
    std::string name;
    std::function<void(TypedVector<std::string>&)> op;
    Texts want;
  };
  const Texts start = {"ab", std::nullopt, "cde", "", "f"};
  const std::vector<Case> cases = {
      {"set longer", [](auto& v) { v.Set(0, Value("wxyz")); }, {"wxyz", std::nullopt, "cde", "", "f"}},
      {"set shorter", [](auto& v) { v.SetValue(2, "c"); }, {"ab", std::nullopt, "c", "", "f"}},
      {"set null", [](auto& v) { v.Set(2, Value()); }, {"ab", std::nullopt, std::nullopt, "", "f"}},
      {"set a null", [](auto& v) { v.SetConcrete(1, Value("new")); }, {"ab", "new", "cde", "", "f"}},
      {"insert", [](auto& v) { v.Insert(1, Value("ins")); }, {"ab", "ins", std::nullopt, "cde", "", "f"}},
      {"insert null", [](auto& v) { v.Insert(0, Value()); }, {std::nullopt, "ab", std::nullopt, "cde", "", "f"}},
      {"delete", [](auto& v) { v.Delete(2); }, {"ab", std::nullopt, "", "f"}},
      {"swap", [](auto& v) { v.Swap(0, 2); }, {"cde", std::nullopt, "ab", "", "f"}},
      {"swap with a null", [](auto& v) { v.Swap(1, 4); }, {"ab", "f", "cde", "", std::nullopt}},
      {"set from itself", [](auto& v) { v.SetFrom(4, v, 2); }, {"ab", std::nullopt, "cde", "", "cde"}},
      {"reorder",
       [](auto& v) {
         v.Reorder(std::vector<size_t>{4, 3, 2, 1, 0});
       },
       {"f", "", "cde", std::nullopt, "ab"}},
      {"append from itself", [](auto& v) { v.AppendFrom(v, 2); }, {"ab", std::nullopt, "cde", "", "f", "cde"}},
      {"gather with absent cells",
       [](auto& v) {
         const TypedVector<std::string> from = Column({"x", "yy"});
         v.AppendGathered(from, std::vector<size_t>{1, TypedVector<std::string>::kAbsent, 0});
       },
       {"ab", std::nullopt, "cde", "", "f", "yy", std::nullopt, "x"}},
      {"append moved",
       [](auto& v) {
         TypedVector<std::string> more = Column({"g", std::nullopt});
         v.AppendMoved(more);
         EXPECT_EQ(more.Len(), 0u);
       },
       {"ab", std::nullopt, "cde", "", "f", "g", std::nullopt}},
      {"extend", [](auto& v) { v.Extend(1); }, {"ab", std::nullopt, "cde", "", "f", std::nullopt}},
  };
  for (const Case& c : cases) {
    TypedVector<std::string> v = Column(start);
    c.op(v);
    EXPECT_EQ(Read(v), c.want) << c.name;
  }
  TypedVector<std::string> moved_into(true);
  TypedVector<std::string> all = Column(start);
  moved_into.AppendMoved(all);
  EXPECT_EQ(Read(moved_into), start);
}

// Texts are made valid UTF-8 on every write; raw JSON is kept byte for byte.
TEST(TextVectorTest, TextsAreRepairedAndJSONIsKept) {
  const std::string bad =
      "a\xff"
      "b";
  const std::string repaired =
      "a\xEF\xBF\xBD"
      "b";
  TypedVector<std::string> texts(false);
  texts.AppendText(bad);
  texts.AppendValue("ok");
  texts.Insert(1, Value(bad));
  texts.SetValue(2, bad);
  EXPECT_EQ(texts.ValueAt(0), repaired);
  EXPECT_EQ(texts.ValueAt(1), repaired);
  EXPECT_EQ(texts.ValueAt(2), repaired);
  EXPECT_EQ(TypedVector<std::string>(false, {bad}).ValueAt(0), repaired);

  TypedVector<RawJSON> json(false);
  json.AppendText(bad);
  EXPECT_EQ(json.ValueAt(0).text, bad);
}

// The resident memory of this process, in bytes.
[[maybe_unused]] size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A builder that reserves its rows gets room for their bytes ahead, at the mean length so far;
// that room must cost nothing until texts fill it (a query may reserve far more rows than come).
TEST(TextVectorTest, RoomForReservedRowsIsNotTouched) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer writes the shadow of every allocation";
#else
  const std::string text(1000, 'x');
  TypedVector<std::string> v(true);
  v.Reserve(1'000'000);
  const size_t before = ResidentBytes();
  for (int i = 0; i < 300; ++i) v.AppendText(text);
  EXPECT_LT(ResidentBytes() - before, size_t{64} << 20);
  // The copy and edits of a column with room still see exactly its bytes.
  TypedVector<std::string> copy(v);
  copy.SetValue(0, "y");
  copy.Delete(1);
  ASSERT_EQ(copy.Len(), 299u);
  EXPECT_EQ(copy.View(0), "y");
  EXPECT_EQ(copy.View(1), text);
  EXPECT_EQ(copy.bytes().size(), 1 + 298 * text.size());
  EXPECT_EQ(v.bytes().size(), 300 * text.size());
#endif
}

}  // namespace
}  // namespace vontra::sdk::data
