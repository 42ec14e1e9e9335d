/*
 * Checks label sets as text, JSON, in comparisons and as a 64-bit hash. The expected strings list
 * names in byte order whatever the insertion order, and the pointer-taking helpers treat null as
 * an empty set. The fingerprint closes each name and value with a separator byte, which the test
 * repeats in a hash of its own.
 */
#include "sdk/data/labels.h"

#include <gtest/gtest.h>

namespace vontra::sdk::data {
namespace {

TEST(LabelsTest, StringAndJSON) {
  Labels l{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(l.String(), "a=1, b=2");
  EXPECT_EQ(l.ToJSON(), R"({"a":"1","b":"2"})");
  EXPECT_EQ(Labels().String(), "");
  EXPECT_EQ(Labels().ToJSON(), "{}");
  EXPECT_EQ(LabelsString(nullptr), "");
  // Plain escaping: only quotes, backslashes and control bytes.
  EXPECT_EQ((Labels{{"<k>", "a\"b\n"}}).ToJSON(), R"({"<k>":"a\"b\n"})");
  // Byte order: upper case before lower case, bytes >= 0x80 last.
  EXPECT_EQ((Labels{{"\xc3\xa9", "1"}, {"b", "2"}, {"B", "3"}}).String(), "B=3, b=2, \xc3\xa9=1");
}

TEST(LabelsTest, EqualsAndContains) {
  Labels ab{{"a", "1"}, {"b", "2"}};
  Labels a{{"a", "1"}};
  EXPECT_TRUE(ab.Equals(Labels{{"b", "2"}, {"a", "1"}}));
  EXPECT_FALSE(ab.Equals(a));
  EXPECT_FALSE(a.Equals(Labels{{"a", "2"}}));
  EXPECT_TRUE(ab.Contains(a));
  EXPECT_FALSE(a.Contains(ab));
  EXPECT_FALSE(ab.Contains(Labels{{"a", "x"}}));
  const Labels empty;
  EXPECT_TRUE(LabelsEqual(nullptr, &empty));
  EXPECT_FALSE(LabelsEqual(nullptr, &a));
  Labels copy = ab.Copy();
  copy["c"] = "3";
  EXPECT_EQ(ab.size(), 2u);
}

TEST(LabelsTest, Fingerprint) {
  EXPECT_EQ(Labels().Fingerprint().value, 0xCBF29CE484222325ULL);
  EXPECT_EQ(Labels().Fingerprint().String(), "cbf29ce484222325");
  // FNV-1 of "a" 0xFF "b" 0xFF, computed by hand.
  uint64_t h = 0xCBF29CE484222325ULL;
  // The literal is split because \xff followed directly by b would read as one longer hex escape.
  for (unsigned char c : std::string("a\xff"
                                     "b\xff"))
    h = (h * 0x100000001B3ULL) ^ c;
  EXPECT_EQ((Labels{{"a", "b"}}).Fingerprint().value, h);
  // Without the 0xFF separators both sets would hash the same bytes, ab.
  EXPECT_NE((Labels{{"a", "b"}}).Fingerprint(), (Labels{{"ab", ""}}).Fingerprint());
  EXPECT_EQ(Fingerprint{0xab}.String(), "00000000000000ab");
}

}  // namespace
}  // namespace vontra::sdk::data
