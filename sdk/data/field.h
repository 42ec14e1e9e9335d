// Field: one named, typed column of a frame. It owns its vector and shares its labels map and its
// config record by reference. Generic element operations box values (Value); encoders and builders
// use Typed<E>() / Values<E>() / Validity() for one pass over the concrete storage (texts and raw
// JSON through Typed<E>(), whose storage is bytes with offsets).
// Not synchronised: a field belongs to the call that builds it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdk/data/field_type.h"
#include "sdk/data/labels.h"
#include "sdk/data/value.h"
#include "sdk/data/vector.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

class FieldConfig;

class Field {
 public:
  std::string Name;
  // Absent (null) and empty labels differ only in the encodings.
  std::shared_ptr<data::Labels> Labels;
  std::shared_ptr<FieldConfig> Config;

  // A field without a vector (Len() is 0; a frame holding it is not well formed).
  Field() = default;
  Field(std::string name, std::shared_ptr<data::Labels> labels, std::unique_ptr<Vector> vector)
      : Name(std::move(name)), Labels(std::move(labels)), vector_(std::move(vector)) {}
  Field(Field&&) = default;
  Field& operator=(Field&&) = default;

  bool HasVector() const { return vector_ != nullptr; }
  const Vector* vector() const { return vector_.get(); }
  Vector* vector() { return vector_.get(); }
  // Replaces the vector (a decoder that builds a column aside hands it over here).
  void SetVector(std::unique_ptr<Vector> v) { vector_ = std::move(v); }

  // FieldTypeInvalid without a vector.
  FieldType Type() const { return vector_ ? vector_->Type() : FieldTypeInvalid; }
  // 0 without a vector.
  size_t Len() const { return vector_ ? vector_->Len() : 0; }
  // The type is its own nullable twin.
  bool Nullable() const { return IsNullable(Type()); }

  // The concrete column; throws std::invalid_argument when the element type is not E.
  template <FieldElement E>
  const TypedVector<E>& Typed() const {
    if (auto* t = AsTyped<E>(vector_.get())) return *t;
    throw std::invalid_argument(TypeMismatch(FieldTypeOf<E>));
  }
  template <FieldElement E>
  TypedVector<E>& Typed() {
    if (auto* t = AsTyped<E>(vector_.get())) return *t;
    throw std::invalid_argument(TypeMismatch(FieldTypeOf<E>));
  }
  // The stored elements (for bool fields: bytes 0/1), Len() of them.
  template <FieldElement E>
  requires(!TextElement<E>) std::span<const StorageOf<E>> Values()
  const { return Typed<E>().values(); }
  // One byte per element (1 = present), or null for a non-nullable field.
  const uint8_t* Validity() const;
  // False only for a null element.
  bool Valid(size_t i) const { return !NilAt(i); }

  // Generic element operations; see Vector. Without a vector they throw std::logic_error.
  void Set(size_t i, const Value& v) { vec().Set(i, v); }
  void SetConcrete(size_t i, const Value& v) { vec().SetConcrete(i, v); }
  void Append(const Value& v) { vec().Append(v); }
  void Extend(int64_t n) { vec().Extend(n); }
  void Grow(int64_t n) { vec().Grow(n); }
  size_t Capacity() const { return vec().Cap(); }
  Value At(size_t i) const { return vec().At(i); }
  bool NilAt(size_t i) const { return vec().NilAt(i); }
  void Insert(size_t i, const Value& v) { vec().Insert(i, v); }
  void Delete(size_t i) { vec().Delete(i); }
  Value CopyAt(size_t i) const { return vec().CopyAt(i); }
  std::pair<Value, bool> ConcreteAt(size_t i) const { return vec().ConcreteAt(i); }
  void Clear() { vec().Clear(); }
  // The storage slot of element i (see TypedVector::PointerAt).
  template <FieldElement E>
  requires(!TextElement<E>) StorageOf<E>
  *PointerAt(size_t i) { return Typed<E>().PointerAt(i); }

  // Appends copies of all elements of `other` (same type required); nothing when it is null or
  // empty.
  void AppendAll(const Field* other);
  // Moves all elements of `other` (same type required) to the end of this field, leaving `other`
  // empty; texts move without copying their characters.
  void AppendMoved(Field& other);
  // Sets Config and returns this field.
  Field& SetConfig(std::shared_ptr<FieldConfig> config) {
    Config = std::move(config);
    return *this;
  }

  // The element as a 64-bit float: numbers converted, text parsed, bool 1/0, time as whole
  // milliseconds since the epoch (truncated toward zero), null as NaN (0 for nullable bool). JSON,
  // enum and invalid fields fail with "unsupported field type data.FieldType".
  errors::Result<double> FloatAt(size_t i) const;
  // As FloatAt, but a null element gives an absent result.
  errors::Result<std::optional<double>> NullableFloatAt(size_t i) const;

 private:
  const Vector& vec() const;
  Vector& vec();
  std::string TypeMismatch(FieldType wanted) const;

  std::unique_ptr<Vector> vector_;
};

// The NaN that FloatAt gives for nulls (bit pattern 0x7FF8000000000001).
double NullFloat();

// A field holding a copy of `values`: a list of an element type gives its non-nullable field type,
// a list of optionals the nullable twin. Length and capacity equal the list's length; the labels
// map is kept by reference.
template <FieldElement E>
std::shared_ptr<Field> NewField(std::string name, std::shared_ptr<Labels> labels, const std::vector<E>& values) {
  std::vector<StorageOf<E>> store;
  store.reserve(values.size());
  for (const auto& v : values) {
    if constexpr (std::is_same_v<E, bool>) {
      store.push_back(v ? 1 : 0);
    } else {
      store.push_back(v);
    }
  }
  return std::make_shared<Field>(std::move(name), std::move(labels),
                                 std::make_unique<TypedVector<E>>(false, std::move(store)));
}

// Takes the list over without copying it (not for bool, whose storage differs).
template <FieldElement E>
requires(!std::is_same_v<E, bool>) std::shared_ptr<Field> NewField(std::string name, std::shared_ptr<Labels> labels,
                                                                   std::vector<E>&& values) {
  return std::make_shared<Field>(std::move(name), std::move(labels),
                                 std::make_unique<TypedVector<E>>(false, std::move(values)));
}

template <FieldElement E>
std::shared_ptr<Field> NewField(std::string name, std::shared_ptr<Labels> labels,
                                const std::vector<std::optional<E>>& values) {
  auto vec = std::make_unique<TypedVector<E>>(true);
  vec->Reserve(values.size());
  for (const auto& v : values) {
    if (v) {
      vec->AppendValue(*v);
    } else {
      vec->AppendNull();
    }
  }
  return std::make_shared<Field>(std::move(name), std::move(labels), std::move(vec));
}

// A field with no name, labels or config holding n zero values (nulls for nullable types). Throws
// std::invalid_argument "unsupported FieldType" outside 1-30.
std::shared_ptr<Field> NewFieldFromFieldType(FieldType t, size_t n);

}  // namespace vontra::sdk::data
