/*
 * Covers Field and the typed vector behind it: building from lists or type codes, editing
 * elements, and converting to floating point. Elements can be reached through the generic Value
 * calls or through Typed, and both work on the same storage. Misuse such as a bad index or wrong
 * type throws, whereas a value that cannot be converted to a float comes back as an error result.
 */
#include "sdk/data/field.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace vontra::sdk::data {
namespace {

// Lets a test compare the exact message, which EXPECT_THROW does not do. When nothing is thrown,
// the returned text differs from the expected one and the comparison fails.
template <class F>
std::string ThrowMessage(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no throw";
}

TEST(NewFieldTest, ElementListsGiveTheirTypes) {
  EXPECT_EQ(NewField("a", nullptr, std::vector<int8_t>{1})->Type(), FieldTypeInt8);
  EXPECT_EQ(NewField("a", nullptr, std::vector<std::optional<int8_t>>{1})->Type(), FieldTypeNullableInt8);
  EXPECT_EQ(NewField("a", nullptr, std::vector<uint64_t>{1})->Type(), FieldTypeUint64);
  EXPECT_EQ(NewField("a", nullptr, std::vector<bool>{true})->Type(), FieldTypeBool);
  EXPECT_EQ(NewField("a", nullptr, std::vector<Time>{Time{1}})->Type(), FieldTypeTime);
  EXPECT_EQ(NewField("a", nullptr, std::vector<RawJSON>{{"[1]"}})->Type(), FieldTypeJSON);
  EXPECT_EQ(NewField("a", nullptr, std::vector<EnumItemIndex>{EnumItemIndex{2}})->Type(), FieldTypeEnum);
  // The type comes from the vector's element type, so an empty list is enough to set it.
  EXPECT_EQ(NewField("a", nullptr, std::vector<std::optional<std::string>>{})->Type(), FieldTypeNullableString);
}

TEST(NewFieldTest, CopiesValuesExactlyAndSharesLabels) {
  auto labels = NewLabels({{"host", "a"}});
  std::vector<double> values{1, 2, 3};
  auto f = NewField("v", labels, values);
  // Changing the source afterwards shows that the field holds its own copy.
  values[0] = 9;
  EXPECT_EQ(f->Len(), 3u);
  EXPECT_EQ(f->Capacity(), 3u);
  EXPECT_EQ(f->At(0), Value(1.0));
  // Compares pointers: the labels are shared with the caller, not copied.
  EXPECT_EQ(f->Labels.get(), labels.get());

  auto nulls = NewField("n", nullptr, std::vector<std::optional<bool>>{true, std::nullopt, false});
  EXPECT_EQ(nulls->At(0), Value(true));
  EXPECT_TRUE(nulls->At(1).IsNull());
  // Validity takes one byte per row here, 1 for a value and 0 for null, unlike the packed bits of
  // an Arrow bitmap.
  EXPECT_EQ(std::vector<uint8_t>(nulls->Validity(), nulls->Validity() + 3), (std::vector<uint8_t>{1, 0, 1}));
  // The null row reads as 0 in the raw values, so the values alone cannot tell null from false.
  EXPECT_EQ(std::vector<uint8_t>(nulls->Values<bool>().begin(), nulls->Values<bool>().end()),
            (std::vector<uint8_t>{1, 0, 0}));
}

TEST(NewFieldFromFieldTypeTest, ZeroValuesAndNulls) {
  // The codes 1 to 30 come in pairs, odd for the plain type and even for its nullable form. New
  // elements are zero values in the former and nulls in the latter.
  for (int t = 1; t <= 30; ++t) {
    auto f = NewFieldFromFieldType(static_cast<FieldType>(t), 2);
    ASSERT_EQ(f->Type(), t);
    EXPECT_EQ(f->Len(), 2u);
    EXPECT_TRUE(f->Name.empty());
    EXPECT_EQ(f->Labels, nullptr);
    EXPECT_EQ(f->NilAt(1), t % 2 == 0) << t;
    // For a null, ConcreteAt returns false together with a zero value of the non-nullable type, so
    // the value has a usable type either way.
    auto [v, ok] = f->ConcreteAt(1);
    EXPECT_EQ(ok, t % 2 == 1);
    EXPECT_EQ(v.Type(), NonNullableType(static_cast<FieldType>(t)));
  }
  EXPECT_EQ(NewFieldFromFieldType(FieldTypeString, 1)->At(0), Value(std::string()));
  EXPECT_EQ(NewFieldFromFieldType(FieldTypeTime, 1)->At(0), Value(Time{0}));
  EXPECT_EQ(ThrowMessage([] { NewFieldFromFieldType(FieldTypeInvalid, 1); }), "unsupported FieldType");
  // 31 is one past the last code and must be refused like the invalid type.
  EXPECT_EQ(ThrowMessage([] { NewFieldFromFieldType(static_cast<FieldType>(31), 1); }), "unsupported FieldType");
}

TEST(VectorTest, ElementOperations) {
  auto f = NewField("s", nullptr, std::vector<std::optional<std::string>>{"a", std::nullopt});
  f->Append("c");
  f->Append(nullptr);
  // The list is a, null, c, null before this and a, b, null, c, null after it, so the old null
  // moves to index 2.
  f->Insert(1, "b");
  EXPECT_EQ(f->Len(), 5u);
  EXPECT_EQ(f->At(1), Value("b"));
  EXPECT_TRUE(f->NilAt(2));
  f->Insert(5, "end");  // at the length: appends
  EXPECT_EQ(f->At(5), Value("end"));
  // There are 6 elements by now, so index 6 would append and 7 is the first that is refused.
  EXPECT_EQ(ThrowMessage([&] { f->Insert(7, "x"); }),
            "Invalid index; vector length should be greater or equal to that index");
  // Leaves b, null, c, null, end; the next calls turn the null at 1 into a value and the value at
  // 0 into a null.
  f->Delete(0);
  EXPECT_EQ(f->At(0), Value("b"));
  f->SetConcrete(1, "now");
  EXPECT_FALSE(f->NilAt(1));
  f->Set(0, nullptr);
  EXPECT_TRUE(f->NilAt(0));
  auto [zero, ok] = f->ConcreteAt(0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(zero, Value(std::string()));
  // Edits through the typed view, and the change shows through At.
  f->Typed<std::string>().SetValue(1, "edited");
  EXPECT_EQ(f->At(1), Value("edited"));

  const size_t cap = f->Capacity();
  f->Clear();
  EXPECT_EQ(f->Len(), 0u);
  // Clear keeps the allocation, so refilling up to that capacity needs no new one.
  EXPECT_EQ(f->Capacity(), cap);
  // Grow reserves room without adding elements; Extend below adds them, as nulls in a nullable
  // vector.
  f->Grow(100);
  EXPECT_GE(f->Capacity(), 100u);
  EXPECT_EQ(f->Len(), 0u);
  // A negative amount is accepted by Grow without an exception, while Extend throws on it.
  f->Grow(-1);
  f->Extend(2);
  EXPECT_TRUE(f->NilAt(1));
  EXPECT_THROW(f->Extend(-1), std::invalid_argument);
}

TEST(VectorTest, MisuseThrows) {
  auto f = NewField("i", nullptr, std::vector<int32_t>{1, 2});
  EXPECT_THROW(f->At(2), std::out_of_range);
  EXPECT_THROW(f->Set(5, int32_t{1}), std::out_of_range);
  // The length itself is a valid index for Insert but not for Delete.
  EXPECT_THROW(f->Delete(2), std::out_of_range);
  EXPECT_THROW(f->Append(int64_t{1}), std::invalid_argument);  // wrong width
  EXPECT_THROW(f->Append(nullptr), std::invalid_argument);     // null in a non-nullable vector
  EXPECT_THROW(f->Values<int64_t>(), std::invalid_argument);
  auto n = NewFieldFromFieldType(FieldTypeNullableInt32, 1);
  EXPECT_THROW(n->SetConcrete(0, nullptr), std::invalid_argument);
  // The two types must match exactly: nullable int32 does not accept plain int32, although the
  // elements would fit.
  EXPECT_THROW(n->AppendAll(f.get()), std::invalid_argument);
  // A default-built Field has no vector behind it; its length reads as 0, but reaching for an
  // element throws.
  Field empty;
  EXPECT_EQ(empty.Len(), 0u);
  EXPECT_THROW(empty.At(0), std::logic_error);
}

TEST(FieldTest, AppendAllCopiesElements) {
  auto a = NewField("a", nullptr, std::vector<std::optional<std::string>>{"x"});
  auto b = NewField("b", nullptr, std::vector<std::optional<std::string>>{std::nullopt, "y"});
  a->AppendAll(b.get());
  // A null source is ignored, so the length below stays at 1 + 2 = 3.
  a->AppendAll(nullptr);
  ASSERT_EQ(a->Len(), 3u);
  EXPECT_TRUE(a->NilAt(1));
  EXPECT_EQ(a->At(2), Value("y"));
  // Changing the source after the append must not reach the copied element.
  b->Set(1, "changed");
  EXPECT_EQ(a->At(2), Value("y"));
}

TEST(FieldTest, FloatAt) {
  // NaN never equals itself, so the tests compare bit patterns, which also pins down the exact NaN
  // returned for a null.
  auto nan_bits = [](double d) { return std::bit_cast<uint64_t>(d); };
  auto nulls = NewFieldFromFieldType(FieldTypeNullableFloat64, 3);
  EXPECT_EQ(nan_bits(*nulls->FloatAt(0)), 0x7FF8000000000001ULL);
  EXPECT_EQ(*nulls->NullableFloatAt(0), std::nullopt);
  EXPECT_EQ(nan_bits(*NewFieldFromFieldType(FieldTypeNullableTime, 1)->FloatAt(0)), 0x7FF8000000000001ULL);
  // A null bool converts to 0, not to NaN as the null float and time above do.
  EXPECT_EQ(*NewFieldFromFieldType(FieldTypeNullableBool, 1)->FloatAt(0), 0.0);

  auto times = NewField("t", nullptr, std::vector<Time>{Time{1'999'999'900}, Time{-1'500'000}});
  // Times are divided by 1,000,000 and the fraction is dropped: 1,999,999,900 gives 1999, and
  // -1,500,000 gives -1.
  EXPECT_EQ(*times->FloatAt(0), 1999.0);
  EXPECT_EQ(*times->FloatAt(1), -1.0);  // toward zero, not -2

  auto texts = NewField("s", nullptr, std::vector<std::string>{"1.5", "abc", "-inf"});
  EXPECT_EQ(*texts->FloatAt(0), 1.5);
  EXPECT_EQ(texts->FloatAt(1).error().Message(), "parsing \"abc\": invalid syntax");
  EXPECT_TRUE(std::isinf(*texts->FloatAt(2)));
  auto ntexts = NewField("s", nullptr, std::vector<std::optional<std::string>>{"x", std::nullopt});
  // In a nullable text field, unreadable text is still an error; a null row is a successful empty
  // result.
  EXPECT_FALSE(ntexts->NullableFloatAt(0).ok());
  EXPECT_EQ(*ntexts->NullableFloatAt(1), std::nullopt);

  EXPECT_EQ(*NewField("b", nullptr, std::vector<bool>{true})->FloatAt(0), 1.0);
  // 2 to the 63rd is exact as a double, and a detour through a signed 64-bit integer would make it
  // negative.
  EXPECT_EQ(*NewField("u", nullptr, std::vector<uint64_t>{1ULL << 63})->FloatAt(0), 9223372036854775808.0);
  EXPECT_EQ(*NewField("f", nullptr, std::vector<std::optional<float>>{0.5f})->NullableFloatAt(0), 0.5);

  // The fields made here from nullable types hold a null, so this also shows that the type error
  // comes before the null handling.
  for (FieldType t : {FieldTypeJSON, FieldTypeNullableJSON, FieldTypeEnum, FieldTypeNullableEnum}) {
    auto f = NewFieldFromFieldType(t, 1);
    EXPECT_EQ(f->FloatAt(0).error().Message(), "unsupported field type data.FieldType") << t;
    EXPECT_EQ(f->NullableFloatAt(0).error().Message(), "unsupported field type data.FieldType") << t;
  }
}

TEST(FieldTest, TypedAccessForEncoders) {
  auto f = NewField("v", nullptr, std::vector<std::optional<int64_t>>{5, std::nullopt, 7});
  auto& col = f->Typed<int64_t>();
  // A null row keeps its slot, filled with 0, so row numbers and value indexes stay equal.
  EXPECT_EQ(col.values(), (std::vector<int64_t>{5, 0, 7}));
  EXPECT_FALSE(col.Valid(1));
  // The typed view is a reference into the field, so what is appended here counts in the field's
  // own length.
  col.AppendValue(8);
  col.AppendNull();
  EXPECT_EQ(f->Len(), 5u);
  EXPECT_TRUE(f->NilAt(4));
  // A null pointer means that the type cannot hold nulls, so encoders must test it before reading
  // validity bytes.
  EXPECT_EQ(NewField("v", nullptr, std::vector<int64_t>{1})->Validity(), nullptr);
  EXPECT_THROW(NewField("v", nullptr, std::vector<int64_t>{1})->Typed<int64_t>().AppendNull(), std::invalid_argument);
}

}  // namespace
}  // namespace vontra::sdk::data
