// The typed columns behind fields. Vector is the generic element interface (the operations of
// every member of the vector family); TypedVector<E> implements it for each element type, with
// the nullable twin keeping a validity array of the same length as the column (1 = present,
// 0 = null). Fixed-size elements are a plain contiguous array of StorageOf<E> (a null slot holds
// the zero value). Texts and raw JSON are laid out as Arrow lays out its variable-width columns:
// one byte buffer with all elements back to back and Len() + 1 int32 offsets into it (a null is
// empty). Decoders, converters and encoders work on that storage directly, one pass per column,
// and build text columns front to back; setting, inserting or deleting an element in the middle
// of a text column moves every byte after it, so whole-column operations (Reorder, AppendMoved)
// gather instead. Not synchronised: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/data/field_type.h"
#include "sdk/data/text_bytes.h"
#include "sdk/data/value.h"
#include "sdk/json/utf8.h"

namespace vontra::sdk::data {

// Throws std::out_of_range "index out of range [i] with length len", every vector's message for an
// index past its end.
[[noreturn]] void IndexOutOfRange(size_t i, size_t len);
// Throws std::invalid_argument "value of type <v's> does not fit a vector of type <type>".
[[noreturn]] void ValueDoesNotFit(const Value& v, FieldType type);
// Throws std::invalid_argument "vector of type <other> used with one of type <type>".
[[noreturn]] void OtherVectorType(FieldType other, FieldType type);

// Programming errors (an index out of range, a value of the wrong element type, a null for a
// non-nullable member) throw std::out_of_range or std::invalid_argument; the vector's state after
// a throw is unspecified.
class Vector {
 public:
  virtual ~Vector() = default;

  virtual FieldType Type() const = 0;
  bool Nullable() const { return IsNullable(Type()); }

  // Appends one element. Non-nullable members take a Value of the element type; nullable members
  // also take null.
  virtual void Append(const Value& v) = 0;
  // The element at i as stored (null for a null element of a nullable member).
  virtual Value At(size_t i) const = 0;
  virtual size_t Cap() const = 0;
  // Sets the length to 0 and keeps the capacity.
  virtual void Clear() = 0;
  // The plain value and true; for a null element the element type's zero value and false.
  virtual std::pair<Value, bool> ConcreteAt(size_t i) const = 0;
  // An independent copy of the element (a Value always is one).
  Value CopyAt(size_t i) const { return At(i); }
  // Removes element i; later elements move down by one.
  virtual void Delete(size_t i) = 0;
  // Appends n zero values (nulls for nullable members). A negative n throws.
  virtual void Extend(int64_t n) = 0;
  // Ensures room for n more elements without changing the length; n <= 0 does nothing.
  virtual void Grow(int64_t n) = 0;
  // Opens a slot at i and stores v; i == Len() appends; i > Len() throws std::out_of_range
  // "Invalid index; vector length should be greater or equal to that index".
  virtual void Insert(size_t i, const Value& v) = 0;
  virtual size_t Len() const = 0;
  // True for a null element of a nullable member; always false for non-nullable members.
  virtual bool NilAt(size_t i) const = 0;
  // Replaces element i; v as for Append.
  virtual void Set(size_t i, const Value& v) = 0;
  // Replaces element i by a plain value of the element type (never null); a nullable member stores
  // it as present.
  virtual void SetConcrete(size_t i, const Value& v) = 0;
  // Exchanges elements i and j.
  virtual void Swap(size_t i, size_t j) = 0;
  // Appends element i of `other`, which must have the same Type(), without boxing it.
  virtual void AppendFrom(const Vector& other, size_t i) = 0;
  // Moves all elements of `other`, which must have the same Type(), to the end of this vector and
  // leaves `other` empty.
  virtual void AppendMoved(Vector& other) = 0;
  // Sets element i to element j of `other` (same Type()), without boxing it.
  virtual void SetFrom(size_t i, const Vector& other, size_t j) = 0;
  // Rearranges the elements: element k becomes the former element order[k]. `order` must be a
  // permutation of 0..Len()-1.
  virtual void Reorder(std::span<const size_t> order) = 0;
  // A new vector of the same type holding n zero values (nulls for nullable members).
  virtual std::unique_ptr<Vector> NewEmpty(size_t n) const = 0;
  // A deep copy.
  virtual std::unique_ptr<Vector> Clone() const = 0;
};

// Texts and raw JSON: the element types stored as bytes with offsets.
template <class E>
concept TextElement = std::is_same_v<E, std::string> || std::is_same_v<E, RawJSON>;

// The member of element type E: a fixed-size column or a text column (below).
template <FieldElement E, bool kText = TextElement<E>>
class TypedVector;

template <FieldElement E>
class TypedVector<E, false> final : public Vector {
 public:
  using Element = E;
  using Storage = StorageOf<E>;
  static constexpr FieldType kBaseType = FieldTypeOf<E>;

  // A vector of n zero values (nulls when nullable).
  explicit TypedVector(bool nullable, size_t n = 0);
  // Takes the values over (all present when nullable); texts made valid UTF-8.
  TypedVector(bool nullable, std::vector<Storage> values);

  FieldType Type() const override { return nullable_ ? NullableType(kBaseType) : kBaseType; }
  bool nullable() const { return nullable_; }

  // The column: Len() elements. For a nullable member a null slot holds the zero value.
  const std::vector<Storage>& values() const { return values_; }
  std::vector<Storage>& values() { return values_; }
  // Validity, one byte per element (1 = present); empty for non-nullable members. A caller that
  // changes values() of a nullable member keeps validity() at the same length.
  const std::vector<uint8_t>& validity() const { return valid_; }
  std::vector<uint8_t>& validity() { return valid_; }
  bool Valid(size_t i) const { return !nullable_ || valid_[i] != 0; }

  // Typed, unboxed element operations for builders (no index checks on the hot ones).
  void AppendValue(E v) {
    values_.push_back(ToStorage(std::move(v)));
    if (nullable_) valid_.push_back(1);
  }
  // Appends a null; throws std::invalid_argument on a non-nullable member.
  void AppendNull();
  void SetValue(size_t i, E v);
  // Sets element i to null; throws std::invalid_argument on a non-nullable member.
  void SetNull(size_t i);
  // The element's plain value (the zero value for a null element).
  E ValueAt(size_t i) const { return E(values_[i]); }
  // The storage slot of element i; writing through it leaves the validity unchanged.
  Storage* PointerAt(size_t i);
  void Reserve(size_t n) {
    values_.reserve(n);
    if (nullable_) valid_.reserve(n);
  }

  void Append(const Value& v) override;
  Value At(size_t i) const override;
  size_t Cap() const override { return values_.capacity(); }
  void Clear() override;
  std::pair<Value, bool> ConcreteAt(size_t i) const override;
  void Delete(size_t i) override;
  void Extend(int64_t n) override;
  void Grow(int64_t n) override;
  void Insert(size_t i, const Value& v) override;
  size_t Len() const override { return values_.size(); }
  bool NilAt(size_t i) const override;
  void Set(size_t i, const Value& v) override;
  void SetConcrete(size_t i, const Value& v) override;
  void Swap(size_t i, size_t j) override;
  void AppendFrom(const Vector& other, size_t i) override;
  void AppendMoved(Vector& other) override;
  void SetFrom(size_t i, const Vector& other, size_t j) override;
  void Reorder(std::span<const size_t> order) override;
  std::unique_ptr<Vector> NewEmpty(size_t n) const override;
  std::unique_ptr<Vector> Clone() const override;

 private:
  static Storage ToStorage(E v) {
    if constexpr (std::is_same_v<E, bool>) {
      return v ? 1 : 0;
    } else {
      return v;
    }
  }
  void CheckIndex(size_t i) const;
  // The element of a Value, or a throw when it is of another type (or null and !allow_null).
  // Returns false for an accepted null.
  bool Unbox(const Value& v, bool allow_null, Storage& out) const;
  const TypedVector& Same(const Vector& other) const;

  bool nullable_;
  std::vector<Storage> values_;
  std::vector<uint8_t> valid_;
};

// A text or raw JSON column: element i is bytes()[offsets()[i], offsets()[i + 1]), a null element
// is empty. Texts are valid UTF-8: every write replaces each byte that starts no well-formed
// sequence by U+FFFD (a valid text is checked and copied once); raw JSON is kept as it is given.
// The bytes of one column are at most 2^31 - 1, the most its offsets can address: a write past
// that throws std::length_error.
template <FieldElement E>
class TypedVector<E, true> final : public Vector {
 public:
  using Element = E;
  using Storage = StorageOf<E>;
  static constexpr FieldType kBaseType = FieldTypeOf<E>;

  // A vector of n empty elements (nulls when nullable).
  explicit TypedVector(bool nullable, size_t n = 0);
  // The elements' bytes copied in (all present when nullable); texts made valid UTF-8.
  TypedVector(bool nullable, const std::vector<Storage>& values);
  // A copy holds the elements' bytes and no room past them.
  TypedVector(const TypedVector& other);
  TypedVector& operator=(const TypedVector&) = delete;
  TypedVector(TypedVector&&) noexcept = default;
  TypedVector& operator=(TypedVector&&) noexcept = default;

  FieldType Type() const override { return nullable_ ? NullableType(kBaseType) : kBaseType; }
  bool nullable() const { return nullable_; }

  // Len() + 1 offsets, the first 0 and the last bytes().size(): Arrow's offsets buffer as it is.
  std::span<const int32_t> offsets() const { return offsets_; }
  // Every element's bytes, back to back.
  std::string_view bytes() const { return std::string_view(buffer_.data(), size_); }
  // Validity, one byte per element (1 = present); empty for non-nullable members.
  const std::vector<uint8_t>& validity() const { return valid_; }
  bool Valid(size_t i) const { return !nullable_ || valid_[i] != 0; }
  // The bytes of element i (empty for a null); no index check.
  std::string_view View(size_t i) const {
    return std::string_view(buffer_.data() + offsets_[i], static_cast<size_t>(offsets_[i + 1] - offsets_[i]));
  }

  // Builders: elements appended front to back (no index checks).
  void AppendText(std::string_view text) {
    if constexpr (std::is_same_v<E, std::string>) {
      if (!json::IsASCII(text)) [[unlikely]] {
        AppendUTF8(text);
        return;
      }
    }
    AppendBytes(text);
  }
  void AppendValue(const E& v) { AppendText(TextOf(v)); }
  // Appends a null; throws std::invalid_argument on a non-nullable member.
  void AppendNull();
  // Appends an empty element, a null for nullable members.
  void AppendEmpty() {
    offsets_.push_back(static_cast<int32_t>(size_));
    if (nullable_) valid_.push_back(0);
  }
  // Appends the elements of `other` that `from` names, in that order, with one copy of their
  // bytes; kAbsent in `from` appends an empty element (a null when nullable).
  static constexpr size_t kAbsent = SIZE_MAX;
  void AppendGathered(const TypedVector& other, std::span<const size_t> from);
  void SetValue(size_t i, const E& v);
  // Sets element i to null; throws std::invalid_argument on a non-nullable member.
  void SetNull(size_t i);
  // The element's value (empty for a null element).
  E ValueAt(size_t i) const { return FromText(View(i)); }
  void Reserve(size_t n) {
    offsets_.reserve(n + 1);
    if (nullable_) valid_.reserve(n);
  }
  void ReserveBytes(size_t n) {
    if (n > buffer_.capacity()) buffer_.Reallocate(n, size_);
  }

  void Append(const Value& v) override;
  Value At(size_t i) const override;
  size_t Cap() const override { return offsets_.capacity() - 1; }
  void Clear() override;
  std::pair<Value, bool> ConcreteAt(size_t i) const override;
  void Delete(size_t i) override;
  void Extend(int64_t n) override;
  void Grow(int64_t n) override;
  void Insert(size_t i, const Value& v) override;
  size_t Len() const override { return offsets_.size() - 1; }
  bool NilAt(size_t i) const override;
  void Set(size_t i, const Value& v) override;
  void SetConcrete(size_t i, const Value& v) override;
  void Swap(size_t i, size_t j) override;
  void AppendFrom(const Vector& other, size_t i) override;
  void AppendMoved(Vector& other) override;
  void SetFrom(size_t i, const Vector& other, size_t j) override;
  void Reorder(std::span<const size_t> order) override;
  std::unique_ptr<Vector> NewEmpty(size_t n) const override;
  std::unique_ptr<Vector> Clone() const override;

 private:
  static std::string_view TextOf(const E& v) {
    if constexpr (std::is_same_v<E, std::string>) {
      return v;
    } else {
      return v.text;
    }
  }
  static E FromText(std::string_view text) {
    if constexpr (std::is_same_v<E, std::string>) {
      return std::string(text);
    } else {
      return RawJSON{std::string(text)};
    }
  }
  // Throws std::length_error when `more` bytes would take the column past its offsets' range.
  void CheckRoom(size_t more) const {
    if (more > kMaxBytes - size_) [[unlikely]]
      TooManyBytes(more);
  }
  [[noreturn]] void TooManyBytes(size_t more) const;
  // Appends `text` as it is, a present element.
  void AppendBytes(std::string_view text) {
    CheckRoom(text.size());
    const size_t at = size_;
    if (text.size() > buffer_.capacity() - at) [[unlikely]]
      GrowBuffer(text.size());
    if (!text.empty()) std::memcpy(buffer_.data() + at, text.data(), text.size());
    size_ = at + text.size();
    offsets_.push_back(static_cast<int32_t>(size_));
    if (nullable_) valid_.push_back(1);
  }
  // AppendText of a text that is not all ASCII: repaired where it is not valid UTF-8.
  void AppendUTF8(std::string_view text);
  // Makes room for `more` bytes past size_, at least doubling the buffer.
  void GrowBuffer(size_t more);
  void CheckIndex(size_t i) const;
  // The element of a Value and true; false for an accepted null; a throw when it is of another type
  // (or null and !allow_null).
  bool Unbox(const Value& v, bool allow_null, const E*& out) const;
  const TypedVector& Same(const Vector& other) const;
  // Replaces element i by `text` (present) or by a null, moving the bytes after it.
  void Replace(size_t i, std::string_view text, bool present);

  static constexpr size_t kMaxBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());

  bool nullable_;
  std::vector<int32_t> offsets_;
  // The elements' bytes are buffer_[0, size_); the buffer past them is room for appending.
  TextBytes buffer_;
  size_t size_ = 0;
  std::vector<uint8_t> valid_;
};

// A vector of the member for type t holding n zero values. Throws std::invalid_argument
// "unsupported FieldType" outside 1-30.
std::unique_ptr<Vector> NewVector(FieldType t, size_t n = 0);

// The concrete vector behind `v` when its element type is E, else null.
template <FieldElement E>
const TypedVector<E>* AsTyped(const Vector* v) {
  return v && NonNullableType(v->Type()) == FieldTypeOf<E> ? static_cast<const TypedVector<E>*>(v) : nullptr;
}
template <FieldElement E>
TypedVector<E>* AsTyped(Vector* v) {
  return v && NonNullableType(v->Type()) == FieldTypeOf<E> ? static_cast<TypedVector<E>*>(v) : nullptr;
}

extern template class TypedVector<int8_t>;
extern template class TypedVector<int16_t>;
extern template class TypedVector<int32_t>;
extern template class TypedVector<int64_t>;
extern template class TypedVector<uint8_t>;
extern template class TypedVector<uint16_t>;
extern template class TypedVector<uint32_t>;
extern template class TypedVector<uint64_t>;
extern template class TypedVector<float>;
extern template class TypedVector<double>;
extern template class TypedVector<std::string>;
extern template class TypedVector<bool>;
extern template class TypedVector<Time>;
extern template class TypedVector<RawJSON>;
extern template class TypedVector<EnumItemIndex>;

}  // namespace vontra::sdk::data
