/*
 * Implements the fixed-size columns: element values in one array and, for nullable columns, a
 * parallel byte array of presence flags. Nearly every operation changes both arrays in step, so
 * their lengths stay equal. Boxed input passes through Unbox and another vector through Same,
 * which turn a type mismatch into an exception before anything is stored. NewVector picks the
 * concrete column at run time from a field type, and the instantiations at the end emit the code
 * for each fixed-size element type.
 */
#include "sdk/data/vector.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

namespace vontra::sdk::data {
void IndexOutOfRange(size_t i, size_t len) {
  throw std::out_of_range(fmt::format("index out of range [{}] with length {}", i, len));
}

void ValueDoesNotFit(const Value& v, FieldType type) {
  throw std::invalid_argument(
      fmt::format("value of type {} does not fit a vector of type {}", v.TypeName(), String(type)));
}

void OtherVectorType(FieldType other, FieldType type) {
  throw std::invalid_argument(fmt::format("vector of type {} used with one of type {}", String(other), String(type)));
}

template <FieldElement E>
TypedVector<E, false>::TypedVector(bool nullable, size_t n) : nullable_(nullable), values_(n) {
  if (nullable_) valid_.assign(n, 0);
}

// The flags are counted from the member values_, because the parameter of nearly the same name has
// already been moved from.
template <FieldElement E>
TypedVector<E, false>::TypedVector(bool nullable, std::vector<Storage> values)
    : nullable_(nullable), values_(std::move(values)) {
  if (nullable_) valid_.assign(values_.size(), 1);
}

template <FieldElement E>
void TypedVector<E, false>::CheckIndex(size_t i) const {
  if (i >= values_.size()) IndexOutOfRange(i, values_.size());
}

// A null returns false without touching out, so callers pass a zero-initialised Storage and can
// store it as the null slot's value. ValueDoesNotFit does not return, which is why no return
// follows it.
template <FieldElement E>
bool TypedVector<E, false>::Unbox(const Value& v, bool allow_null, Storage& out) const {
  if (const E* e = v.Get<E>()) {
    out = ToStorage(*e);
    return true;
  }
  if (v.IsNull() && allow_null && nullable_) return false;
  ValueDoesNotFit(v, Type());
}

// Type() includes nullability, so an int64 column and a nullable int64 column do not match. The
// downcast depends on this check, and so do callers that read the other vector's flags after
// testing only their own nullable_.
template <FieldElement E>
const TypedVector<E, false>& TypedVector<E, false>::Same(const Vector& other) const {
  if (other.Type() != Type()) OtherVectorType(other.Type(), Type());
  return static_cast<const TypedVector&>(other);
}

template <FieldElement E>
void TypedVector<E, false>::AppendNull() {
  if (!nullable_) throw std::invalid_argument("null appended to a non-nullable vector of type " + String(Type()));
  values_.emplace_back();
  valid_.push_back(0);
}

template <FieldElement E>
void TypedVector<E, false>::SetValue(size_t i, E v) {
  CheckIndex(i);
  values_[i] = ToStorage(std::move(v));
  if (nullable_) valid_[i] = 1;
}

template <FieldElement E>
void TypedVector<E, false>::SetNull(size_t i) {
  if (!nullable_) throw std::invalid_argument("null set in a non-nullable vector of type " + String(Type()));
  CheckIndex(i);
  // Resetting the slot keeps the zero-value rule that ConcreteAt and readers of values() rely on.
  values_[i] = Storage{};
  valid_[i] = 0;
}

// The pointer stays usable only until the column reallocates or shifts its elements.
template <FieldElement E>
typename TypedVector<E, false>::Storage* TypedVector<E, false>::PointerAt(size_t i) {
  CheckIndex(i);
  return &values_[i];
}

template <FieldElement E>
void TypedVector<E, false>::Append(const Value& v) {
  Storage s{};
  // Unboxing comes before the push, so a value of the wrong type throws while both arrays still
  // have equal lengths.
  const bool present = Unbox(v, true, s);
  values_.push_back(std::move(s));
  if (nullable_) valid_.push_back(present ? 1 : 0);
}

template <FieldElement E>
Value TypedVector<E, false>::At(size_t i) const {
  CheckIndex(i);
  if (nullable_ && !valid_[i]) return Value();
  return Value(E(values_[i]));
}

template <FieldElement E>
void TypedVector<E, false>::Clear() {
  values_.clear();
  valid_.clear();
}

template <FieldElement E>
std::pair<Value, bool> TypedVector<E, false>::ConcreteAt(size_t i) const {
  CheckIndex(i);
  // A null slot holds the zero value already.
  return {Value(E(values_[i])), !nullable_ || valid_[i] != 0};
}

template <FieldElement E>
void TypedVector<E, false>::Delete(size_t i) {
  CheckIndex(i);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  if (nullable_) valid_.erase(valid_.begin() + static_cast<std::ptrdiff_t>(i));
}

template <FieldElement E>
void TypedVector<E, false>::Extend(int64_t n) {
  // Checked before the cast, which would turn a negative n into a huge size_t.
  if (n < 0) throw std::invalid_argument(fmt::format("vector extended by a negative length {}", n));
  values_.resize(values_.size() + static_cast<size_t>(n));
  // Resizes to the new total, not by n: a nullable column of 3 extended by 2 gets 5 flags, the
  // last two 0.
  if (nullable_) valid_.resize(values_.size(), 0);
}

template <FieldElement E>
void TypedVector<E, false>::Grow(int64_t n) {
  if (n <= 0) return;
  // Reserve takes a total capacity, so the current length is added.
  Reserve(values_.size() + static_cast<size_t>(n));
}

template <FieldElement E>
void TypedVector<E, false>::Insert(size_t i, const Value& v) {
  // An index equal to the length is allowed here, so CheckIndex, which rejects it, cannot be used.
  if (i > values_.size()) {
    throw std::out_of_range("Invalid index; vector length should be greater or equal to that index");
  }
  Storage s{};
  const bool present = Unbox(v, true, s);
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(i), std::move(s));
  if (nullable_) valid_.insert(valid_.begin() + static_cast<std::ptrdiff_t>(i), present ? 1 : 0);
}

template <FieldElement E>
bool TypedVector<E, false>::NilAt(size_t i) const {
  CheckIndex(i);
  return nullable_ && !valid_[i];
}

template <FieldElement E>
void TypedVector<E, false>::Set(size_t i, const Value& v) {
  CheckIndex(i);
  Storage s{};
  const bool present = Unbox(v, true, s);
  values_[i] = std::move(s);
  if (nullable_) valid_[i] = present ? 1 : 0;
}

template <FieldElement E>
void TypedVector<E, false>::SetConcrete(size_t i, const Value& v) {
  CheckIndex(i);
  Storage s{};
  // The result can be ignored: with nulls disallowed, Unbox either fills s or throws.
  Unbox(v, false, s);
  values_[i] = std::move(s);
  if (nullable_) valid_[i] = 1;
}

template <FieldElement E>
void TypedVector<E, false>::Swap(size_t i, size_t j) {
  CheckIndex(i);
  CheckIndex(j);
  using std::swap;
  swap(values_[i], values_[j]);
  if (nullable_) swap(valid_[i], valid_[j]);
}

template <FieldElement E>
void TypedVector<E, false>::AppendFrom(const Vector& other, size_t i) {
  const TypedVector& o = Same(other);
  o.CheckIndex(i);
  values_.push_back(o.values_[i]);
  if (nullable_) valid_.push_back(o.valid_[i]);
}

template <FieldElement E>
void TypedVector<E, false>::AppendMoved(Vector& other) {
  // Called for its type check alone; its result is const, and the source has to be modified.
  Same(other);
  auto& o = static_cast<TypedVector&>(other);
  if (values_.empty()) {
    // An empty destination takes over the source's buffers without copying elements, and the
    // source receives this vector's spare capacity.
    values_.swap(o.values_);
    valid_.swap(o.valid_);
  } else {
    values_.insert(values_.end(), std::make_move_iterator(o.values_.begin()), std::make_move_iterator(o.values_.end()));
    valid_.insert(valid_.end(), o.valid_.begin(), o.valid_.end());
  }
  // Moving elements out does not shorten the source, so it is cleared explicitly.
  o.values_.clear();
  o.valid_.clear();
}

template <FieldElement E>
void TypedVector<E, false>::SetFrom(size_t i, const Vector& other, size_t j) {
  const TypedVector& o = Same(other);
  CheckIndex(i);
  o.CheckIndex(j);
  values_[i] = o.values_[j];
  if (nullable_) valid_[i] = o.valid_[j];
}

// Gathers into new arrays: with values [a, b, c], order {2, 0, 1} gives [c, a, b]. Length and
// range are checked; that no position repeats is left to the caller, and it matters because values
// are moved out of their old slots.
template <FieldElement E>
void TypedVector<E, false>::Reorder(std::span<const size_t> order) {
  if (order.size() != values_.size()) {
    throw std::invalid_argument(fmt::format("reorder of {} elements with {} positions", values_.size(), order.size()));
  }
  // All positions are checked before the first move, so a bad index throws with the column intact.
  for (size_t from : order) CheckIndex(from);
  std::vector<Storage> values;
  values.reserve(values_.size());
  for (size_t from : order) values.push_back(std::move(values_[from]));
  values_ = std::move(values);
  if (nullable_) {
    std::vector<uint8_t> valid;
    valid.reserve(valid_.size());
    for (size_t from : order) valid.push_back(valid_[from]);
    valid_ = std::move(valid);
  }
}

template <FieldElement E>
std::unique_ptr<Vector> TypedVector<E, false>::NewEmpty(size_t n) const {
  return std::make_unique<TypedVector>(nullable_, n);
}

template <FieldElement E>
std::unique_ptr<Vector> TypedVector<E, false>::Clone() const {
  return std::make_unique<TypedVector>(*this);
}

std::unique_ptr<Vector> NewVector(FieldType t, size_t n) {
  // The tag only carries the element type; its value is unused. TypedVector<E> then selects the
  // fixed-size or text layout through its default template argument.
  return VisitElementType(t, [&](auto tag) -> std::unique_ptr<Vector> {
    using E = decltype(tag);
    return std::make_unique<TypedVector<E>>(IsNullable(t), n);
  });
}

// The member templates are defined in this source file, so other translation units link against
// these instantiations. A new fixed-size element type needs a line here and an extern declaration
// in vector.h.
template class TypedVector<int8_t>;
template class TypedVector<int16_t>;
template class TypedVector<int32_t>;
template class TypedVector<int64_t>;
template class TypedVector<uint8_t>;
template class TypedVector<uint16_t>;
template class TypedVector<uint32_t>;
template class TypedVector<uint64_t>;
template class TypedVector<float>;
template class TypedVector<double>;
template class TypedVector<bool>;
template class TypedVector<Time>;
template class TypedVector<EnumItemIndex>;

}  // namespace vontra::sdk::data
