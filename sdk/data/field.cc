/*
 * Turns a field's run-time type into one typed read of its storage. VisitElementType picks the
 * element type from the vector's own tag, and the static_cast that follows relies on that tag
 * matching the concrete TypedVector. Float reads run in a fixed order: type, index, null, then
 * conversion by ToFloat. NullableFloatAt sits on top of FloatAt and settles nulls itself, so they
 * come out absent.
 */
#include "sdk/data/field.h"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "sdk/data/json_text.h"

namespace vontra::sdk::data {

// Built from its bits so that the payload is fixed. Test for it with isnan, since a NaN compares
// unequal even to itself.
double NullFloat() { return std::bit_cast<double>(uint64_t{0x7FF8000000000001ULL}); }

const Vector& Field::vec() const {
  if (!vector_) throw std::logic_error(fmt::format("field '{}' has no vector", Name));
  return *vector_;
}

Vector& Field::vec() {
  if (!vector_) throw std::logic_error(fmt::format("field '{}' has no vector", Name));
  return *vector_;
}

std::string Field::TypeMismatch(FieldType wanted) const {
  return fmt::format("field '{}' of type {} accessed as {}", Name, String(Type()), String(wanted));
}

const uint8_t* Field::Validity() const {
  if (!vector_ || !vector_->Nullable()) return nullptr;
  return VisitElementType(vector_->Type(), [&](auto tag) -> const uint8_t* {
    using E = decltype(tag);
    return static_cast<const TypedVector<E>&>(*vector_).validity().data();
  });
}

void Field::AppendAll(const Field* other) {
  // An empty source returns before the type check, so its type may differ without an error.
  if (other == nullptr || other->Len() == 0) return;
  Vector& v = vec();
  const Vector& o = other->vec();
  if (o.Type() != v.Type()) {
    throw std::invalid_argument(
        fmt::format("can not append a field of type {} to one of type {}", String(o.Type()), String(v.Type())));
  }
  // Read before Extend moves the end: 3 rows plus 2 gives start 3, and the copies land in slots 3
  // and 4.
  const size_t start = v.Len();
  const size_t n = o.Len();
  v.Extend(static_cast<int64_t>(n));
  for (size_t k = 0; k < n; ++k) v.SetFrom(start + k, o, k);
}

void Field::AppendMoved(Field& other) {
  if (other.Len() == 0) return;
  vec().AppendMoved(other.vec());
}

namespace {

errors::Error Unsupported() { return errors::Errorf("unsupported field type {}", kFieldTypeTypeName); }

// The float of a present element of element type E.
template <class E>
errors::Result<double> ToFloat(const TypedVector<E>& v, size_t i) {
  // bool counts as arithmetic in C++, hence the exclusion. 64-bit integers beyond 2^53 may be
  // rounded.
  if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool>) {
    return static_cast<double>(v.values()[i]);
  } else if constexpr (std::is_same_v<E, bool>) {
    return v.values()[i] ? 1.0 : 0.0;
  } else if constexpr (std::is_same_v<E, std::string>) {
    return ParseFloat64(v.View(i));
  } else if constexpr (std::is_same_v<E, Time>) {
    return static_cast<double>(v.values()[i].UnixMilliTrunc());
  } else {
    return Unsupported();
  }
}

}  // namespace

errors::Result<double> Field::FloatAt(size_t i) const {
  if (!vector_ || !IsValidFieldType(vector_->Type())) return Unsupported();
  return VisitElementType(vector_->Type(), [&](auto tag) -> errors::Result<double> {
    using E = decltype(tag);
    const auto& v = static_cast<const TypedVector<E>&>(*vector_);
    // Decided by type alone, so these fields return an error even for an index past the end.
    if constexpr (std::is_same_v<E, RawJSON> || std::is_same_v<E, EnumItemIndex>) {
      return Unsupported();
    } else {
      if (i >= v.Len()) throw std::out_of_range(fmt::format("index out of range [{}] with length {}", i, v.Len()));
      // Must precede the conversion, because a null number's slot holds zero and would pass for a
      // real 0.
      if (!v.Valid(i)) return std::is_same_v<E, bool> ? 0.0 : NullFloat();
      return ToFloat(v, i);
    }
  });
}

errors::Result<std::optional<double>> Field::NullableFloatAt(size_t i) const {
  if (!vector_ || !vector_->Nullable()) {
    auto f = FloatAt(i);
    if (!f.ok()) return f.error();
    return std::optional<double>(*f);
  }
  // Comes before the null test, so a null JSON or enum element is an error, not an absent value.
  if (IsJSON(Type()) || NonNullableType(Type()) == FieldTypeEnum) return Unsupported();
  // A null bool ends here as absent and never reaches the 0 that FloatAt would give.
  if (vector_->NilAt(i)) return std::optional<double>();
  auto f = FloatAt(i);
  if (!f.ok()) return f.error();
  return std::optional<double>(*f);
}

std::shared_ptr<Field> NewFieldFromFieldType(FieldType t, size_t n) {
  if (!IsValidFieldType(t)) throw std::invalid_argument("unsupported FieldType");
  return std::make_shared<Field>(std::string(), nullptr, NewVector(t, n));
}

}  // namespace vontra::sdk::data
